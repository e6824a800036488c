import { describe, expect, test } from "vitest";
import type { Product } from "../../api/types";
import {
  newVariantEntry,
  openingLine,
  priceLine,
  removeUnit,
  renameFirstUnits,
  splitAliases,
  validateUnit,
  validateVariant,
  type Problems,
  type UnitEntry,
  type VariantEntry,
} from "./rules";

const unit = (name: string, factor: string, price = "1.00", isDefault = false, key = name): UnitEntry => ({
  key,
  name,
  factor,
  price,
  isDefault,
});

describe("a unit's factor", () => {
  test.each([
    ["piece", "0.5", "Pieces must be whole numbers.", undefined],
    ["kg", "0.5", undefined, 500],
    ["piece", "0", "Enter a number above 0.", undefined],
    ["piece", "abc", "Enter a quantity like 1.5.", undefined],
    ["litre", "0.0005", "Use at most 3 decimal places.", undefined],
    ["piece", "12", undefined, 12000],
  ])("%s with factor %s", (base, factor, message, milli) => {
    const problems: Problems = {};
    const out = validateUnit(unit("Crate", factor), "u", base, problems);
    expect(problems["u.factor"]).toBe(message);
    expect(out?.factor_milli).toBe(milli);
  });

  test("an empty name and price are reported together, and nothing is made", () => {
    const problems: Problems = {};
    expect(validateUnit(unit(" ", "1", ""), "u", "piece", problems)).toBeNull();
    expect(problems).toEqual({ "u.name": "Enter a name.", "u.price": "Enter an amount like 12.50." });
  });
});

function variant(over: Partial<VariantEntry> = {}): VariantEntry {
  return { ...newVariantEntry("piece"), key: "v", ...over };
}

describe("a variant as sent", () => {
  test("opening of 2 in the crate of 12 is 24,000 thousandths; the largest unit is used when none is chosen", () => {
    const v = variant({
      units: [unit("piece", "1", "1.50", true), unit("Crate", "12", "16.00")],
      openingQty: "2",
      openingCost: "1.00",
      sku: "  ",
      name: " Big ",
    });
    const problems: Problems = {};
    expect(validateVariant(v, "piece", false, problems)).toEqual({
      name: "",
      sku: null,
      reorder_level_milli: 0,
      units: [
        { name: "piece", factor_milli: 1000, price_pesewas: 150, is_default: true },
        { name: "Crate", factor_milli: 12000, price_pesewas: 1600, is_default: false },
      ],
      opening: { qty_milli: 24000, cost_pesewas_per_base: 100 },
    });
    expect(problems).toEqual({});
  });

  test("a chosen opening unit wins over the largest", () => {
    const v = variant({
      units: [unit("piece", "1", "1.50", true), unit("Crate", "12")],
      openingQty: "3",
      openingUnit: "piece",
      openingCost: "1",
    });
    expect(validateVariant(v, "piece", false, {})?.opening?.qty_milli).toBe(3000);
  });

  test.each([
    [{ openingQty: "2", openingCost: "" }, "v.openingCost", "Enter an amount like 12.50."],
    [{ openingQty: "0", openingCost: "1" }, "v.openingQty", "Enter a quantity above 0."],
    [{ reorder: "x" }, "v.reorder", "Enter a quantity like 1.5."],
  ])("%o refuses with its message under the field", (over, field, message) => {
    const problems: Problems = {};
    expect(validateVariant(variant({ units: [unit("piece", "1", "1", true)], ...over }), "piece", false, problems)).toBeNull();
    expect(problems).toEqual({ [field]: message });
  });

  test("named variants need names and send them trimmed", () => {
    const problems: Problems = {};
    const v = variant({ units: [unit("piece", "1", "1", true)] });
    expect(validateVariant(v, "piece", true, problems)).toBeNull();
    expect(problems).toEqual({ "v.name": "Name each variant." });
    expect(validateVariant({ ...v, name: " Large " }, "piece", true, {})?.name).toBe("Large");
  });
});

describe("the live opening line", () => {
  const units = [unit("piece", "1", "1", true)];
  test.each([
    ["12", "2", "12 pieces × GH₵ 2.00 = GH₵ 24.00 total"],
    ["0.001", "0.01", "0.001 pieces × GH₵ 0.01 = GH₵ 0.00 total"],
    ["0", "2", ""],
    ["12", "", ""],
    ["12", "x", ""],
  ])("%s at %s", (qty, cost, line) => {
    expect(openingLine(qty, cost, units, "", "piece")).toBe(line);
  });

  test("half a pesewa rounds up, and a total past the safe integers shows nothing", () => {
    expect(openingLine("0.5", "0.01", [unit("kg", "1", "1", true)], "", "kg")).toBe("0.5 kg × GH₵ 0.01 = GH₵ 0.01 total");
    expect(openingLine("9000000000000", "9000000", [unit("kg", "1", "1", true)], "", "kg")).toBe("");
  });
});

test("aliases are split at commas, trimmed, and empty pieces dropped", () => {
  expect(splitAliases(" bar soap, ,key,, ")).toEqual(["bar soap", "key"]);
});

test("a new base unit renames only first units still named after the old one", () => {
  const vs = [variant({ units: [unit("piece", "1")] }), variant({ units: [unit("Crate", "1"), unit("piece", "2")] })];
  const out = renameFirstUnits(vs, "piece", "kg");
  expect(out.map((v) => v.units.map((u) => u.name))).toEqual([["kg"], ["Crate", "piece"]]);
});

test("removing the default unit makes the first remaining one the default", () => {
  const out = removeUnit([unit("a", "1"), unit("b", "2", "1", true), unit("c", "3")], "b");
  expect(out.map((u) => [u.name, u.isDefault])).toEqual([
    ["a", true],
    ["c", false],
  ]);
});

describe("the list's price", () => {
  const u = (price: number, over = {}) => ({
    id: "u",
    variant_id: "v",
    name: "x",
    factor_milli: 1000,
    price_pesewas: price,
    is_default: false,
    active: true,
    ...over,
  });
  const product = (variants: { active?: boolean; units: ReturnType<typeof u>[] }[]) =>
    ({ variants: variants.map((v) => ({ active: true, ...v })) }) as unknown as Product;

  test.each([
    ["differing prices", [{ units: [u(500)] }, { units: [u(700)] }], "from GH₵ 5.00"],
    ["equal prices", [{ units: [u(500)] }, { units: [u(500)] }], "GH₵ 5.00"],
    ["the default unit's price", [{ units: [u(100), u(900, { is_default: true })] }], "GH₵ 9.00"],
    ["an inactive default", [{ units: [u(100), u(900, { is_default: true, active: false })] }], "GH₵ 1.00"],
    ["no active unit", [{ units: [u(100, { active: false })] }], "No price yet"],
    ["an inactive variant", [{ units: [u(100)] }, { active: false, units: [u(50)] }], "GH₵ 1.00"],
  ])("%s", (_, variants, line) => {
    expect(priceLine(product(variants))).toBe(line);
  });
});
