// How the till finds, names and groups catalogue items. Pure rules, shared
// by the search box, the grid and the cart.
import type { CatalogueItem } from "../money/types";

// A text as the search compares it: trimmed, in lower case.
export const fold = (s: string | null | undefined) => (s ?? "").trim().toLowerCase();

// First the items the whole text names exactly, letter case aside: a
// variant whose SKU it is, then those of which it is an alias, the label or
// the product's name (a scanned code must ring up the product it belongs
// to, and "oil" the product called that, not one whose label happens to
// contain it). Then the items whose label begins with the text, then those
// whose label, one of whose aliases, or whose SKU contains it, each in
// catalogue order.
export function matchItems(items: CatalogueItem[], text: string): CatalogueItem[] {
  const q = fold(text);
  if (q === "") return [];
  const sku = exactSkuMatch(items, text);
  const named: CatalogueItem[] = [];
  const starts: CatalogueItem[] = [];
  const contains: CatalogueItem[] = [];
  for (const item of items) {
    if (item === sku) continue;
    const label = fold(item.label);
    const aliases = (item.aliases ?? []).map(fold);
    if (label === q || fold(item.product_name) === q || aliases.includes(q)) named.push(item);
    else if (label.startsWith(q)) starts.push(item);
    else if (label.includes(q) || fold(item.sku).includes(q) || aliases.some((a) => a.includes(q))) contains.push(item);
  }
  return [...(sku ? [sku] : []), ...named, ...starts, ...contains];
}

// The first variant whose SKU equals the text, letter case aside.
export function exactSkuMatch(items: CatalogueItem[], text: string): CatalogueItem | undefined {
  const q = fold(text);
  if (q === "") return undefined;
  return items.find((i) => i.sku != null && fold(i.sku) === q);
}

export interface DisplayName {
  name: string;
  variant: string | null;
}

// Names items by the whole catalogue: the variant is named only where the
// product has more than one variant in it.
export function displayNamer(items: CatalogueItem[]): (item: CatalogueItem) => DisplayName {
  const siblings = known.get(items)?.siblings ?? withSiblings(items);
  return (item) => {
    const product = item.product_name || item.label || "";
    const variant = (item.variant_name ?? "").trim();
    if (variant !== "" && item.product_id && holds(siblings, item.product_id)) {
      return { name: product, variant };
    }
    return { name: product, variant: null };
  };
}

// The products with more than one variant in the catalogue, sorted (by
// UTF-16 code units, as < compares): a few names are looked up in them at
// a draw, where a set of tens of thousands of ids would be built first.
function withSiblings(items: CatalogueItem[]): string[] {
  const perProduct = new Map<string, number>();
  for (const i of items) {
    if (i.product_id) perProduct.set(i.product_id, (perProduct.get(i.product_id) ?? 0) + 1);
  }
  const out: string[] = [];
  for (const [id, n] of perProduct) if (n > 1) out.push(id);
  return out.sort();
}

function holds(sorted: string[], id: string): boolean {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (sorted[mid] < id) lo = mid + 1;
    else hi = mid;
  }
  return lo < sorted.length && sorted[lo] === id;
}

// What the till works out from a whole catalogue before drawing it: its
// categories (categoriesOf) and the products named with their variants
// (displayNamer). The worker that reads a big catalogue works them out
// beside the parsing, and the page takes them in with the items
// (rememberFacts), so its own thread need not run through every item.
export interface CatalogueFacts {
  categories: string[];
  siblings: string[];
}

export function catalogueFacts(items: CatalogueItem[]): CatalogueFacts {
  return { categories: categoriesOf(items), siblings: withSiblings(items) };
}

const known = new WeakMap<CatalogueItem[], CatalogueFacts>();

export function rememberFacts(items: CatalogueItem[], facts: CatalogueFacts) {
  known.set(items, facts);
}

// On one line of text: the product, " · " and the variant.
export function oneLine(d: DisplayName): string {
  return d.variant ? `${d.name} · ${d.variant}` : d.name;
}

export type StockMark = "out" | "low" | null;

export function stockMark(item: CatalogueItem): StockMark {
  if ((item.on_hand_milli ?? 0) <= 0 && !item.allow_negative) return "out";
  if (item.low) return "low";
  return null;
}

// The distinct category names, first spelling kept, in alphabetical order.
export function categoriesOf(items: CatalogueItem[]): string[] {
  const facts = known.get(items);
  if (facts) return facts.categories;
  const seen = new Map<string, string>();
  // Tens of thousands of items share a few names: each spelling is
  // trimmed and folded once.
  const spelt = new Set<string>();
  for (const i of items) {
    const raw = i.category_name ?? "";
    if (spelt.has(raw)) continue;
    spelt.add(raw);
    const name = raw.trim();
    if (name !== "" && !seen.has(name.toLowerCase())) seen.set(name.toLowerCase(), name);
  }
  // One collator for the whole sort: localeCompare with options builds one
  // per comparison, which a slow computer takes a good part of a second
  // over.
  return [...seen.values()].sort(new Intl.Collator(undefined, { sensitivity: "base" }).compare);
}

export function inCategory(item: CatalogueItem, category: string | null): boolean {
  return category === null || fold(item.category_name) === category.trim().toLowerCase();
}
