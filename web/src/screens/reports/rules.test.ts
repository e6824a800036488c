import { describe, expect, test } from "vitest";
import { barHeights, INVERTED, methodShares, productLabel, quickRange, quickRangeMatching, rangeProblem, TOO_LONG } from "./rules";

describe("report ranges", () => {
  test.each([
    [{ from: "2025-01-01", to: "2025-01-31" }, null],
    [{ from: "2025-02-01", to: "2025-01-31" }, { message: INVERTED }],
    [{ from: "2024-01-01", to: "2024-12-31" }, null], // 366 days of a leap year
    [{ from: "2024-01-01", to: "2025-01-01" }, { message: TOO_LONG }],
    [{ from: "2025-02-30", to: "2025-03-01" }, { message: null }],
    [{ from: "", to: "2025-03-01" }, { message: null }],
  ])("%o", (r, want) => {
    expect(rangeProblem(r)).toEqual(want);
  });

  test.each([
    ["week", new Date(2025, 5, 15), { from: "2025-06-09", to: "2025-06-15" }], // a Sunday
    ["week", new Date(2025, 5, 9), { from: "2025-06-09", to: "2025-06-09" }], // a Monday
    ["lastMonth", new Date(2025, 0, 20), { from: "2024-12-01", to: "2024-12-31" }],
    ["yesterday", new Date(2025, 2, 1), { from: "2025-02-28", to: "2025-02-28" }],
  ] as const)("%s on %s", (q, now, want) => {
    expect(quickRange(q, now)).toEqual(want);
  });

  test("the quick range matching the dates is the pressed one; edited dates release it", () => {
    const now = new Date(2025, 0, 20);
    expect(quickRangeMatching({ from: "2024-12-01", to: "2024-12-31" }, now)).toBe("lastMonth");
    expect(quickRangeMatching({ from: "2025-01-01", to: "2025-01-20" }, now)).toBe("month");
    expect(quickRangeMatching({ from: "2025-01-02", to: "2025-01-20" }, now)).toBe("");
  });
});

describe("report display", () => {
  test("bars: share of the largest, at least 4 %, stubs for nothing", () => {
    expect(barHeights([1000, 10, 0, -5])).toEqual([100, 4, null, null]);
    expect(barHeights([0, 0])).toEqual([null, null]);
  });

  test("a refund is left out of the settled-by bar and flagged", () => {
    const s = methodShares([
      { method: "cash", amount_pesewas: 3000 },
      { method: "momo", amount_pesewas: 1000 },
      { method: "cash", amount_pesewas: -500 },
    ]);
    expect(s.segments).toEqual([
      { method: "cash", share: 0.75 },
      { method: "momo", share: 0.25 },
    ]);
    expect(s.refunds).toBe(true);
  });

  test("dashes in product labels", () => {
    expect(productLabel("Milo – 400 g — tin")).toBe("Milo · 400 g · tin");
  });
});
