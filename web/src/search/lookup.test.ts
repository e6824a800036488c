import { expect, test } from "vitest";
import type { CatalogueItem } from "../money/types";
import { CatalogueLookup, lookupFor } from "./lookup";
import { exactSkuMatch, inCategory, matchItems } from "./search";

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

// Texts where a shortcut would go wrong: a SKU twice (the first wins), a
// product's name its label lacks, a SKU that is another's label, texts
// holding the characters the lookup joins texts with, names to trim and
// fold, and a SKU that is empty.
const items = [
  item("tin", { label: "Milk tin", product_name: "Milk", sku: "5012", category_name: "Groceries" }),
  item("bat", { label: "5012 Batteries", sku: "BAT-AA", category_name: " hardware " }),
  item("tin2", { label: "Milk tin, big", product_name: "Milk", sku: "5012", category_name: "groceries" }),
  item("veg", { label: "Vegetable oil · 1 l", product_name: "Vegetable oil", aliases: ["Oil", "cooking oil"] }),
  item("odd", { label: "Odd\nname\u0000here", product_name: "Unlisted", sku: "x\u0000y", aliases: [" Spaced  "] }),
  item("coil", { label: "  MOSQUITO Coil ", sku: "", category_name: "Hardware" }),
  item("toilet", { label: "Toilet roll", sku: "TR-OIL", aliases: [] }),
  item("none", { label: "", product_name: null, sku: null, aliases: null }),
];

const words = ["", " ", "oil", "OIL", "5012", "501", "bat-aa", "milk", "milk tin", "unlisted", "spaced", "e\nn", "\u0000", "x\u0000y"];
const substrings = items.flatMap((i) => {
  const l = i.label ?? "";
  return [l.slice(0, 3), l.slice(2, 6), l.slice(-4)];
});

test("the lookup finds what the search rule finds, in its order", () => {
  const ids = (list: CatalogueItem[]) => list.map((i) => i.variant_id);
  const lookup = new CatalogueLookup(items);
  for (const q of [...words, ...substrings]) {
    expect(ids(lookup.match(q)), JSON.stringify(q)).toEqual(ids(matchItems(items, q)));
    // The first few, looked for without the whole list (a fresh lookup
    // each time, as the whole list is kept once asked for).
    for (const limit of [1, 2, 3, 8]) {
      expect(ids(new CatalogueLookup(items).match(q, limit)), `${JSON.stringify(q)}, ${limit}`).toEqual(
        ids(matchItems(items, q).slice(0, limit)),
      );
    }
    expect(lookup.sku(q)?.variant_id, JSON.stringify(q)).toBe(exactSkuMatch(items, q)?.variant_id);
    for (const c of [null, "groceries", "HARDWARE ", "none"]) {
      const want = (q.trim() === "" ? items : matchItems(items, q)).filter((i) => inCategory(i, c));
      const shown = lookup.shown(q, c);
      expect(shown.length, `${JSON.stringify(q)} in ${c}`).toBe(want.length);
      expect(ids(shown.slice(0, shown.length)), `${JSON.stringify(q)} in ${c}`).toEqual(ids(want));
      // A page from the middle, as the grid takes them.
      expect(ids(shown.slice(1, 3)), `${JSON.stringify(q)} in ${c}, 1 to 3`).toEqual(ids(want.slice(1, 3)));
    }
  }
});

test("folding in slices gives the same answers, and a search midway finishes it", () => {
  const many = Array.from({ length: 2000 }, (_, n) => item(`v${n}`, { label: `Item ${n}`, sku: `S${n}` }));
  const sliced = new CatalogueLookup(many);
  let calls = 0;
  expect(sliced.step(() => ++calls >= 2)).toBe(false);
  expect(sliced.ready).toBe(false);
  expect(sliced.sku("s1999")?.variant_id).toBe("v1999");
  expect(sliced.ready).toBe(true);
  expect(sliced.match("item 19").map((i) => i.variant_id)).toEqual(matchItems(many, "item 19").map((i) => i.variant_id));
  // Beginnings, exact names and the rest mixed over many items: the first
  // eight as the rule orders them, for texts found late, often or nowhere.
  const mixed = Array.from({ length: 3000 }, (_, n) =>
    item(`m${n}`, {
      label: n % 3 === 0 ? `Rice ${n}` : n % 3 === 1 ? `Brown rice ${n}` : `Item ${n}`,
      product_name: n % 500 === 7 ? "Rice" : `P${n}`,
      sku: `${200000 + n}`,
      aliases: n === 2999 ? ["rice"] : [],
    }),
  );
  for (const q of ["rice", "rice 29", "ri", "r", "2002", "200299", "item 2998", "i", "brown rice 2", "nothing"]) {
    for (const limit of [1, 8]) {
      const want = matchItems(mixed, q).slice(0, limit);
      expect(
        new CatalogueLookup(mixed).match(q, limit).map((i) => i.variant_id),
        `${q}, ${limit}`,
      ).toEqual(want.map((i) => i.variant_id));
    }
  }

  // One version of the catalogue has one lookup; the next its own.
  expect(lookupFor(many)).toBe(lookupFor(many));
  expect(lookupFor([...many])).not.toBe(lookupFor(many));
});
