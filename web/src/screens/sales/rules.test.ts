import { expect, test } from "vitest";
import type { SalePayment } from "../../api/types";
import { labelText, localDate, mayVoid, refundSummary } from "./rules";

const pay = (method: SalePayment["method"], amount_pesewas: number, momo_ref: string | null = null): SalePayment => ({
  id: `${method}${amount_pesewas}`,
  method,
  amount_pesewas,
  momo_ref,
});

test("the refund summary orders cash, MoMo, bank, keeps distinct references and leaves credit out of the total", () => {
  const s = refundSummary({
    payments: [
      pay("momo", 1000, "ABC"),
      pay("credit", 700),
      pay("cash", 3000),
      pay("momo", 1000, "ABC"),
      pay("momo", 500, "XYZ"),
      pay("bank", 0),
    ],
  });
  expect(s.lines).toEqual([
    { method: "cash", refs: [], pesewas: 3000 },
    { method: "momo", refs: ["ABC", "XYZ"], pesewas: 2500 },
  ]);
  expect(s.credit).toBe(700);
  expect(s.total).toBe(5500);
  expect(refundSummary({ payments: [pay("credit", 900)] })).toEqual({ lines: [], credit: 900, total: 0 });
});

test.each([
  ["owner", "completed", "2026-01-01", true],
  ["manager", "completed", "2026-01-02", true],
  ["manager", "completed", "2026-01-01", false],
  ["cashier", "completed", "2026-01-02", false],
  ["owner", "voided", "2026-01-02", false],
] as const)("%s may void a %s sale of %s: %s", (role, status, business_date, allowed) => {
  expect(mayVoid({ status, business_date }, role, "2026-01-02")).toBe(allowed);
});

test("labels and local dates", () => {
  expect(labelText("Milk – tin — large – x")).toBe("Milk · tin · large · x");
  expect(labelText("A–B")).toBe("A–B");
  expect(localDate(-1, new Date(2026, 2, 1, 0, 30))).toBe("2026-02-28");
  expect(localDate(0, new Date(2026, 11, 31, 23, 59))).toBe("2026-12-31");
});
