import { describe, expect, test } from "vitest";
import { monthSoFar, quickRangeOf } from "../../lib/dates";
import { moreThanShown, plural, todaysTotal, varianceNote } from "./rules";

describe("dashboard rules", () => {
  test("plural", () => {
    expect([plural(0, "sale", "sales"), plural(1, "sale", "sales"), plural(3, "person", "people")]).toEqual([
      "0 sales",
      "1 sale",
      "3 people",
    ]);
  });

  test("credit counts in today's total", () => {
    expect(todaysTotal({ sales_by_method: { cash: 0, momo: 0, bank: 0, credit: 2500 } })).toBe(2500);
    expect(todaysTotal({ sales_by_method: { cash: 100, credit: 50 } })).toBe(150);
  });

  test("month so far runs from the first of the local month; quick ranges match exactly", () => {
    const now = new Date(2026, 0, 9, 23, 59);
    expect(monthSoFar(now)).toEqual({ from: "2026-01-01", to: "2026-01-09" });
    expect(quickRangeOf({ from: "2026-01-09", to: "2026-01-09" }, now)).toBe("today");
    expect(quickRangeOf({ from: "2026-01-01", to: "2026-01-09" }, now)).toBe("month");
    expect(quickRangeOf({ from: "2026-01-02", to: "2026-01-09" }, now)).toBe("");
  });

  test.each([
    ["closed", -150, { pesewas: 150, word: "short" }],
    ["closed", 200, { pesewas: 200, word: "over" }],
    ["closed", 0, null],
    ["closed", null, null],
    ["reopened", -150, null],
  ] as const)("variance of a %s day at %s", (status, variance, want) => {
    expect(varianceNote(status, variance)).toEqual(want);
  });

  test("the rows left out", () => {
    expect([moreThanShown(7, 5), moreThanShown(3, 3), moreThanShown(2, 5)]).toEqual([2, 0, 0]);
  });
});
