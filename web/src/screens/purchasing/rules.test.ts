import { describe, expect, test } from "vitest";
import type { CatalogueItem, Supplier } from "../../api/types";
import {
  allPriced,
  byBalance,
  canVoidPayment,
  dearestLine,
  deliveryTotal,
  itemText,
  lastPaymentText,
  lineFigures,
  paidNow,
  splitPaymentNote,
  type ReceiveLine,
} from "./rules";

const item = (baseUnit: string, units: { id: string; factor_milli: number }[]): CatalogueItem => ({
  variant_id: "v1",
  product_id: "p1",
  label: "Malta",
  product_name: "Malta",
  variant_name: "",
  sku: null,
  aliases: [],
  base_unit: baseUnit,
  on_hand_milli: 0,
  allow_negative: false,
  category_name: "",
  low: false,
  units: units.map((u, i) => ({ ...u, name: u.id, price_pesewas: 100, is_default: i === 0 })),
});
const crates = item("piece", [
  { id: "crate", factor_milli: 24000 },
  { id: "bottle", factor_milli: 1000 },
]);
const gram = item("kg", [{ id: "g", factor_milli: 1 }]);
const line = (over: Partial<ReceiveLine>): ReceiveLine => ({
  key: "k",
  item: crates,
  unitId: "crate",
  qtyText: "1",
  costText: "",
  ...over,
});

describe("purchasing rules", () => {
  test.each([
    [null, null, "No payments yet"],
    [0, "2026-06-10T09:00:00Z", "Today"],
    [1, "2026-06-09T09:00:00Z", "1 day"],
    [5, "2026-06-05T09:00:00Z", "5 days"],
    [0, null, "Never paid"],
    [1, null, "Never paid · 1 day"],
    [12, null, "Never paid · 12 days"],
  ] as const)("last payment %s / %s reads %s", (d, at, want) => {
    expect(lastPaymentText({ days_since_last_payment: d, last_payment_at: at })).toBe(want);
  });

  test("You owe sorts by balance, largest first, equal balances in the server's order", () => {
    const s = (id: string, b: number) => ({ id, balance_pesewas: b }) as Supplier;
    expect(byBalance([s("a", 100), s("b", 500), s("c", 100), s("d", 900)]).map((x) => x.id)).toEqual(["d", "b", "a", "c"]);
  });

  test.each([
    ["Cash", { method: "cash", rest: "" }],
    ["MoMo 0244123", { method: "momo", rest: "0244123" }],
    ["BANK transfer", { method: "bank", rest: "transfer" }],
    ["Cashier's error", null],
    ["Wrong amount", null],
  ] as const)("payment note %s", (note, want) => {
    expect(splitPaymentNote(note)).toEqual(want);
  });

  test.each([
    ["owner", "payment", "2026-01-02", true],
    ["manager", "payment", "2026-06-10", true],
    ["manager", "payment", "2026-06-09", false],
    ["owner", "purchase", "2026-06-10", false],
    ["owner", "payment_voided", "2026-06-10", false],
    ["cashier", "payment", "2026-06-10", false],
  ] as const)("%s voiding a %s of %s", (role, kind, date, want) => {
    const e = { id: "e", date, kind, ref: "", debit_pesewas: 0, credit_pesewas: 1, running_pesewas: 0, voided: false, note: "" };
    expect(canVoidPayment(role, e, "2026-06-10")).toBe(want);
  });

  test("2 crates of 24 at 96.00 each: 2,000 thousandths at 9,600, GH₵ 192.00", () => {
    expect(lineFigures(line({ qtyText: "2", costText: "96.00" }), undefined)).toMatchObject({
      qtyMilli: 2000,
      cost: 9600,
      total: 19200,
    });
  });

  test("an empty cost uses the current average in the chosen unit", () => {
    const f = lineFigures(line({ qtyText: "1" }), 350);
    expect(f).toMatchObject({ defaultCost: 8400, cost: 8400, total: 8400 });
    expect(lineFigures(line({ unitId: "bottle" }), 350).defaultCost).toBe(350);
    expect(lineFigures(line({}), undefined).costError).toBe("Enter the cost per unit.");
  });

  test.each([
    [line({ qtyText: "0.5", costText: "1" }), "qtyMilli", 500],
    [line({ qtyText: "0.01", costText: "1" }), "qtyError", "Pieces must be whole numbers."],
    [line({ qtyText: "0", costText: "1" }), "qtyError", "Quantity must be more than 0."],
    [line({ qtyText: "1000001", costText: "1" }), "qtyError", "Enter a valid quantity."],
    [line({ qtyText: "abc", costText: "1" }), "qtyError", "Enter a quantity like 1.5."],
    [line({ item: gram, unitId: "g", qtyText: "1.5", costText: "1" }), "qtyError", "That quantity can't be split that finely."],
    [line({ costText: "10000000.01" }), "costError", "Cost must be between GH₵ 0.00 and GH₵ 10,000,000.00."],
    [line({ item: gram, unitId: "g", costText: "10000.01" }), "costError", "That cost works out too high per kg."],
    [line({ unitId: "gone", costText: "1" }), "costError", "That amount is too large."],
    [line({ costText: "1.234" }), "costError", "Use at most 2 decimal places."],
  ] as const)("line %#: %s", (l, field, want) => {
    expect(lineFigures(l, undefined)[field]).toBe(want);
  });

  test("the total sums the priced lines; paid now is all of it when empty and never more", () => {
    const a = lineFigures(line({ qtyText: "2", costText: "96" }), undefined);
    const b = lineFigures(line({ qtyText: "1", costText: "" }), undefined);
    expect(deliveryTotal([a])).toBe(19200);
    expect(deliveryTotal([a, b, a])).toBe(38400);
    expect(allPriced([a, b])).toBe(false);
    expect(allPriced([a, a])).toBe(true);
    expect(paidNow("", 19200)).toEqual({ amount: 19200 });
    expect(paidNow("96", 19200)).toEqual({ amount: 9600 });
    expect(paidNow("192.01", 19200).error).toBe("The amount paid now can't be more than the purchase total.");
    expect(paidNow("0", 19200).error).toBe("Enter an amount above zero.");
    expect(paidNow("x", 19200).error).toBe("Enter an amount like 12.50.");
  });

  test("a refused cost goes under the line dearest per base unit, the first of equals", () => {
    const f = [
      lineFigures(line({ costText: "24" }), undefined),
      lineFigures(line({ unitId: "bottle", costText: "5" }), undefined),
      lineFigures(line({ unitId: "bottle", costText: "5" }), undefined),
    ];
    expect(dearestLine(f)).toBe(1);
    expect(dearestLine([])).toBe(-1);
  });

  test("dashes between blanks in a stored label read as the middle dot", () => {
    expect(itemText("Rice – 5 kg — bag")).toBe("Rice · 5 kg · bag");
    expect(itemText("Coca-Cola")).toBe("Coca-Cola");
  });
});
