import { describe, expect, test } from "vitest";
import { computeSplit, emptyInputs, quickCash, type PaymentInputs } from "./payment";

const split = (total: number, inputs: Partial<PaymentInputs>, customer = false) =>
  computeSplit(total, { ...emptyInputs, ...inputs }, customer);

describe("the split of a total", () => {
  test("cash left blank is exact cash", () => {
    const s = split(4750, {});
    expect(s.payments).toEqual([{ method: "cash", amount_pesewas: 4750, momo_ref: "" }]);
    expect([s.cashDue, s.cashTendered, s.balance, s.short]).toEqual([4750, 4750, 4750, false]);
  });

  test("MoMo with cash blank leaves the rest to take in cash", () => {
    const s = split(4750, { momo: "20", momoRef: " TX-88 " });
    expect(s.payments).toEqual([
      { method: "cash", amount_pesewas: 2750, momo_ref: "" },
      { method: "momo", amount_pesewas: 2000, momo_ref: "TX-88" },
    ]);
    expect([s.cashTendered, s.balance]).toEqual([2750, 2750]);
  });

  test("cash above the due gives change; the cash line stays the due", () => {
    const s = split(4750, { cash: "100" });
    expect(s.payments).toEqual([{ method: "cash", amount_pesewas: 4750, momo_ref: "" }]);
    expect([s.cashTendered, s.balance, s.short]).toEqual([10000, -5250, false]);
  });

  test("cash below the due is short", () => {
    const s = split(4750, { cash: "40" });
    expect(s.short).toBe(true);
    expect(s.balance).toBe(750);
  });

  test.each([
    [{ momo: "50" }, false, "MoMo and bank can't be more than the total."],
    [{ momo: "20", bank: "27.51" }, false, "MoMo and bank can't be more than the total."],
    [{ bank: "10", credit: "37.51" }, true, "MoMo, bank and credit can't be more than the total."],
  ])("%o is over the total", (inputs, customer, message) => {
    const s = split(4750, inputs, customer);
    expect(s.splitMessage).toBe(message);
    expect(s.cashDue).toBe(0);
  });

  test("credit only with a customer, and then all of it", () => {
    expect(split(4750, { credit: "47.50" }).payments.map((p) => p.method)).toEqual(["cash"]);
    const s = split(4750, { credit: "47.50" }, true);
    expect(s.payments).toEqual([{ method: "credit", amount_pesewas: 4750, momo_ref: "" }]);
    expect([s.cashDue, s.cashTendered]).toEqual([0, 0]);
  });

  test("field messages", () => {
    expect(split(4750, { momoRef: "TX-1" }).errors).toEqual({ momo: "Enter the MoMo amount" });
    expect(split(4750, { momo: "0", momoRef: "TX-1" }).errors).toEqual({ momo: "Enter the MoMo amount" });
    expect(split(4750, { bank: "12.345", cash: "abc" }).errors).toEqual({
      bank: "Use at most 2 decimal places.",
      cash: "Enter an amount like 12.50.",
    });
    expect(split(4750, { bank: "47.50", cash: "5" }).errors).toEqual({ cash: "No cash is due. Clear Cash received." });
  });
});

test.each([
  [4750, [5000, 6000, 10000, 20000]],
  [100, [500, 1000, 2000, 5000, 10000]],
  [5000, [5500, 6000, 10000, 20000]],
  [0, []],
])("quick cash for %i", (due, want) => {
  expect(quickCash(due)).toEqual(want);
});
