import { describe, expect, test } from "vitest";
import { canVoid, rangeTotal } from "./rules";

describe("expenses rules", () => {
  test("voided rows stay out of the total", () => {
    expect(
      rangeTotal([
        { amount_pesewas: 1000, voided: false },
        { amount_pesewas: 500, voided: true },
        { amount_pesewas: 250, voided: false },
      ]),
    ).toBe(1250);
  });

  const now = new Date(2026, 5, 10, 9, 0);
  const today = { voided: false, created_at: new Date(2026, 5, 10, 8, 0).toISOString() };
  const yesterday = { voided: false, created_at: new Date(2026, 5, 9, 23, 30).toISOString() };
  test.each([
    ["owner", "expense", yesterday, true],
    ["owner", "drawing", yesterday, true],
    ["manager", "expense", today, true],
    ["manager", "expense", yesterday, false],
    ["manager", "drawing", today, false],
    ["owner", "expense", { ...today, voided: true }, false],
  ] as const)("%s voiding a %s", (role, kind, row, want) => {
    expect(canVoid(role, kind, row, now)).toBe(want);
  });
});
