import { describe, expect, test } from "vitest";
import type { CatalogueItem } from "../money/types";
import { categoriesOf, displayNamer, exactSkuMatch, matchItems, oneLine, stockMark } from "./search";

// Fields as the server may send them, nulls among them.
const item = (variant_id: string, fields: { [K in keyof CatalogueItem]?: CatalogueItem[K] | null } = {}): CatalogueItem =>
  ({
    variant_id,
    product_id: variant_id,
    label: variant_id,
    base_unit: "piece",
    units: [],
    ...fields,
  }) as CatalogueItem;

describe("matching", () => {
  // 5012 is both the start of a label and, exactly, another product's SKU.
  const items = [
    item("soap", { label: "Key Soap", sku: "KS-1", aliases: ["bar soap"] }),
    item("5012 batteries", { label: "5012 Batteries", sku: "BAT" }),
    item("tin", { label: "Milk tin", sku: "5012" }),
    item("soap-big", { label: "Soap, big", sku: "SB-5012X" }),
    item("keyring", { label: "Keyring" }),
    // "oil" is inside two labels, and the whole of another product's alias.
    item("coil", { label: "Mosquito coil" }),
    item("toilet", { label: "Toilet roll", sku: "TR-OIL" }),
    item("veg", { label: "Vegetable oil · 1 l", product_name: "Vegetable oil", aliases: ["Oil", "cooking oil"] }),
    item("veg5", { label: "Vegetable oil · 5 l", product_name: "Vegetable oil", aliases: ["Oil", "cooking oil"] }),
  ];
  const ids = (text: string) => matchItems(items, text).map((i) => i.variant_id);

  test.each([
    // Labels that begin with the text, then anything that contains it.
    ["key", ["soap", "keyring"]],
    ["soap", ["soap-big", "soap"]],
    ["BAR", ["soap"]],
    ["  ks-  ", ["soap"]],
    ["", []],
    ["   ", []],
    ["nothing", []],
    // A SKU that contains the text loses to a label that begins with it.
    ["501", ["5012 batteries", "tin", "soap-big"]],
    // A SKU that is the text wins over everything, letter case aside.
    ["5012", ["tin", "5012 batteries", "soap-big"]],
    ["sb-5012x", ["soap-big"]],
    // The whole text as an alias, a label or a product's name comes next,
    // before labels that begin with it or contain it.
    ["oil", ["veg", "veg5", "coil", "toilet"]],
    ["vegetable oil", ["veg", "veg5"]],
    ["VEGETABLE OIL · 5 L", ["veg5"]],
    ["keyring", ["keyring"]],
    ["key soap", ["soap"]],
  ])("%j finds %j", (text, want) => {
    expect(ids(text)).toEqual(want);
  });

  test("a scanned code is the variant whose SKU it is", () => {
    expect(exactSkuMatch(items, "5012")?.variant_id).toBe("tin");
    expect(exactSkuMatch(items, " bat ")?.variant_id).toBe("5012 batteries");
    expect(exactSkuMatch(items, "501")).toBeUndefined();
    expect(exactSkuMatch([item("x", { sku: null })], "")).toBeUndefined();
  });
});

test("display names name the variant only beside a sibling", () => {
  const items = [
    item("a1", { product_id: "a", product_name: "Rice", variant_name: "5 kg" }),
    item("a2", { product_id: "a", product_name: "Rice", variant_name: "25 kg" }),
    item("b1", { product_id: "b", product_name: "Sugar", variant_name: "1 kg" }),
    item("c1", { product_id: "c", product_name: "", label: "Loose nails", variant_name: " " }),
  ];
  const name = displayNamer(items);
  expect(items.map((i) => oneLine(name(i)))).toEqual(["Rice · 5 kg", "Rice · 25 kg", "Sugar", "Loose nails"]);

  // Many products, ids of every kind, every third with a second variant
  // somewhere later in the catalogue.
  const ids = Array.from({ length: 60 }, (_, n) => ["P", "p", "ü", "10", "9", "Z-"][n % 6] + String(n * 7919).slice(-3) + n);
  const many = ids.map((id) => item(`${id}-a`, { product_id: id, product_name: id, variant_name: "a" }));
  ids.forEach((id, n) => n % 3 === 0 && many.push(item(`${id}-b`, { product_id: id, product_name: id, variant_name: "b" })));
  const named = displayNamer(many);
  for (const i of many) {
    expect(named(i).variant, i.variant_id).toBe(ids.indexOf(i.product_id) % 3 === 0 ? i.variant_name : null);
  }
});

test.each([
  [{ on_hand_milli: 0, allow_negative: false }, "out"],
  [{ on_hand_milli: -1000, allow_negative: true, low: true }, "low"],
  [{ on_hand_milli: 1000, low: true }, "low"],
  [{ on_hand_milli: 1 }, null],
])("stock mark of %o is %s", (fields, mark) => {
  expect(stockMark(item("x", fields))).toBe(mark);
});

test("categories: distinct, first spelling, alphabetical", () => {
  const items = [
    item("1", { category_name: "drinks " }),
    item("2", { category_name: "Bakery" }),
    item("3", { category_name: "Drinks" }),
    item("4", { category_name: "" }),
    item("5"),
  ];
  expect(categoriesOf(items)).toEqual(["Bakery", "drinks"]);
});
