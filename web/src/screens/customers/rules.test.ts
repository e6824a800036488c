import { describe, expect, it } from "vitest";
import { editorBody, lastPaymentText, LIMIT_NEEDED, maySeeSlip, mayVoidPayment, payBackOf, receiptOf, splitNote } from "./rules";

describe("last payment", () => {
  it.each([
    [null, null, "No payments yet"],
    ["2026-01-01T10:00:00Z", 0, "Today"],
    ["2026-01-01T10:00:00Z", 1, "1 day"],
    ["2026-01-01T10:00:00Z", 12, "12 days"],
    [null, 0, "Never paid"],
    [null, 1, "Never paid · 1 day"],
    [null, 40, "Never paid · 40 days"],
  ])("paid at %s, %s days", (at, d, text) => {
    expect(lastPaymentText({ last_payment_at: at, days_since_last_payment: d })).toBe(text);
  });
});

it("a payment's note that begins with its method reads as the method's mark", () => {
  expect(splitNote("payment", "MoMo ref 123")).toEqual({ method: "momo", rest: "ref 123" });
  expect(splitNote("payment_voided", "cash")).toEqual({ method: "cash", rest: "" });
  expect(splitNote("payment", "cashier's note")).toEqual({ method: null, rest: "cashier's note" });
  expect(splitNote("payback", "bank transfer")).toEqual({ method: null, rest: "bank transfer" });
});

describe("slips and voids by role", () => {
  const today = "2026-03-10";
  const pay = (date: string, by = "kofi", voided = false) => ({
    kind: voided ? "payment_voided" : "payment",
    date,
    created_by: by,
    voided,
  });
  it.each([
    // role, entry, sees slip, may void
    ["cashier", pay("2026-03-01", "kofi"), true, false],
    ["cashier", pay("2026-03-01", "abena"), false, false],
    ["cashier", pay(today, "abena"), true, false],
    ["manager", pay("2026-03-01"), true, false],
    ["manager", pay(today), true, true],
    ["owner", pay("2026-03-01"), true, true],
    ["owner", pay("2026-03-01", "kofi", true), true, false],
  ] as const)("%s on %o", (role, entry, slip, canVoid) => {
    expect(maySeeSlip(entry, role, "kofi", today)).toBe(slip);
    expect(mayVoidPayment(entry, role, today)).toBe(canVoid);
  });
  it("a credit sale has neither", () => {
    const sale = { kind: "credit_sale", date: today, created_by: "", voided: false };
    expect(maySeeSlip(sale, "owner", "x", today)).toBe(false);
    expect(mayVoidPayment(sale, "owner", today)).toBe(false);
  });
});

describe("receiving a payment", () => {
  const sales = [
    { sale_id: "a", open_pesewas: 4000 },
    { sale_id: "b", open_pesewas: 8000 },
  ];
  it("a blank amount is the whole balance", () => {
    const r = receiptOf("  ", 12000, false, [], {});
    expect(r).toMatchObject({ amount: 12000, amountError: null, allocations: [], ready: true });
  });
  it.each([
    ["0", "Enter an amount above zero."],
    ["abc", "Enter an amount like 12.50."],
    ["1.234", "Use at most 2 decimal places."],
  ])("amount %s is refused", (text, message) => {
    expect(receiptOf(text, 12000, false, [], {})).toMatchObject({ amountError: message, ready: false });
  });
  it("chosen sales that add up to more than the payment stop it", () => {
    const r = receiptOf("50", 12000, true, sales, { a: "40", b: "20" });
    expect(r.sumError).toBe("The sales you picked add up to GH₵ 60.00, more than the GH₵ 50.00 payment.");
    expect(r.ready).toBe(false);
  });
  it("a box over its sale's open amount, or unreadable, stops it; empty and zero boxes are no allocation", () => {
    const over = receiptOf("", 12000, true, sales, { a: "40.01" });
    expect(over.saleErrors).toEqual({ a: "That's more than the GH₵ 40.00 open on this sale." });
    expect(over.ready).toBe(false);
    expect(receiptOf("", 12000, true, sales, { b: "x" }).saleErrors).toEqual({ b: "Enter an amount like 12.50." });
    const some = receiptOf("100", 12000, true, sales, { a: "0", b: "30.50" });
    expect(some).toMatchObject({ allocations: [{ sale_id: "b", amount_pesewas: 3050 }], ready: true });
  });
  it("boxes count only while the sales are chosen", () => {
    expect(receiptOf("10", 12000, false, sales, { a: "40" })).toMatchObject({ allocations: [], ready: true });
  });
});

it.each([
  ["50", 5000, null],
  ["50.01", null, "That's more than the GH₵ 50.00 in credit."],
  ["", null, "Enter an amount above zero."],
  ["0", null, "Enter an amount above zero."],
  ["x", null, "Enter an amount like 12.50."],
])("paying back %s of GH₵ 50.00 in credit", (text, amount, error) => {
  expect(payBackOf(text, 5000)).toEqual({ amount, error });
});

describe("the customer editor", () => {
  const input = (limitText: string, noLimit = false) => ({ name: " Ama ", phone: " 024 ", limitText, noLimit });
  const noLimit = { credit_limit_pesewas: null };
  const limited = { credit_limit_pesewas: 5000 };
  it.each([
    // adding with an empty limit is allowed: no credit
    ["owner", null, input(""), { name: "Ama", phone: "024" }],
    ["manager", null, input(""), { name: "Ama", phone: "024" }],
    ["owner", null, input("", true), { name: "Ama", phone: "024", no_limit: true }],
    ["manager", null, input("20"), { name: "Ama", phone: "024", credit_limit_pesewas: 2000 }],
    // an empty limit keeps what an existing customer has
    ["owner", limited, input(""), { name: "Ama", phone: "024" }],
    ["manager", noLimit, input(""), { name: "Ama", phone: "024" }],
    ["owner", noLimit, input("", true), { name: "Ama", phone: "024", no_limit: true }],
    // a cashier never sends a limit
    ["cashier", limited, input("99"), { name: "Ama", phone: "024" }],
  ] as const)("%s, stored %o, %o", (role, editing, typed, body) => {
    expect(editorBody(typed, role, editing)).toEqual({ body, error: null });
  });
  it("the owner unticking No limit on a customer without a limit must give one", () => {
    expect(editorBody(input(""), "owner", noLimit)).toEqual({ body: null, error: LIMIT_NEEDED });
    expect(editorBody(input("abc"), "manager", null)).toEqual({ body: null, error: "Enter an amount like 12.50." });
  });
});
