import { describe, expect, test } from "vitest";
import type { CatalogueUnit, StockRow } from "../../api/types";
import { adjustUnit, changeText, itemLabel, levelOf, movementType, previewBalance } from "./rules";

test.each([
  [0, true, "out"],
  [-500, false, "out"],
  [1000, true, "low"],
  [1000, false, "ok"],
])("on hand %i, low %s is %s", (on_hand_milli, low, level) => {
  expect(levelOf({ on_hand_milli, low })).toBe(level);
});

test("a product's variant is named only when the product has several rows", () => {
  const row = (product_id: string, variant_name: string) => ({ product_id, product_name: product_id, variant_name }) as StockRow;
  const rows = [row("Malta", "Can"), row("Malta", "Bottle"), row("Soap", "Bar")];
  expect(rows.map((r) => itemLabel(r, rows))).toEqual(["Malta · Can", "Malta · Bottle", "Soap"]);
});

test.each([
  ["add", 5000, 72000, 77000],
  ["remove", 5000, 72000, -67000],
  ["damage", 80000, 72000, 8000],
  ["count", 5000, 72000, 72000],
] as const)("%s of %i from %i previews %i", (kind, onHand, qty, after) => {
  expect(previewBalance(kind, onHand, qty)).toBe(after);
});

describe("the unit a quantity is typed in", () => {
  const u = (id: string, factor_milli: number, is_default = false) => ({ id, factor_milli, is_default }) as CatalogueUnit;
  const units = [u("piece", 1000, true), u("six", 6000), u("crate", 24000), u("box", 24000)];
  test.each([
    ["add", "", "crate"],
    ["count", "", "piece"],
    ["count", "six", "six"],
    ["remove", "gone", "crate"],
  ] as const)("%s with %s chosen uses %s", (kind, chosen, id) => {
    expect(adjustUnit(units, kind, chosen)?.id).toBe(id);
  });
  test("a count without a default unit takes the largest", () => {
    expect(adjustUnit([u("piece", 1000), u("six", 6000)], "count", "")?.id).toBe("six");
  });
});

test("a movement's type and change read as the history shows them", () => {
  expect(["sale_void", "opening", "purchase"].map(movementType)).toEqual(["Sale Void", "Opening", "Purchase"]);
  expect([changeText(2500, "kg"), changeText(-3000, "piece"), changeText(0, "m")]).toEqual(["+2.5 kg", "-3 piece", "0 m"]);
});
