// The catalogue made ready for the till once per version of it: every
// item's texts folded once, a map from SKU to item for scans, and all the
// folded texts in one string that a search runs through natively. The
// search gives what matchItems gives, in its order; only the work per
// keystroke differs.
//
// Folding tens of thousands of items takes longer than a frame on a slow
// computer, so it is done a slice at a time (`step`) after the screen has
// drawn; a search asked before the last slice finishes the rest at once.
import type { CatalogueItem } from "../money/types";
import { fold } from "./search";

// Between the texts of one item, and between items: characters a name
// rarely holds. A match running across one is checked against the item's
// own texts, as every match is, so none is ever taken wrongly.
const FIELD = "\n";
const ITEM = "\u0000";

// Items in order, of which a page at a time is taken (an array is one).
export interface ItemList {
  readonly length: number;
  slice(from: number, to: number): CatalogueItem[];
}

interface Keys {
  label: string;
  product: string;
  sku: string;
  aliases: string[];
}

export class CatalogueLookup {
  readonly items: CatalogueItem[];
  private keys: Keys[] = [];
  private categories: string[] = [];
  private bySku = new Map<string, number>();
  // The items each folded label, product name or alias names exactly, and
  // the items whose label begins with each first one or two characters,
  // in catalogue order: a search that shows a few results stops at them.
  private named = new Map<string, number | number[]>();
  private byStart = new Map<string, number | number[]>();
  private parts: string[] = [];
  // Where each item's texts begin in `text`, and one past the last.
  private starts: Uint32Array;
  private text = "";
  private length = 0;
  private done = 0;
  // The last few searches' answers: the box and the grid, which follows it
  // a step behind, ask for the same texts.
  private recent: { q: string; found: number[] }[] = [];

  constructor(items: CatalogueItem[]) {
    this.items = items;
    this.starts = new Uint32Array(items.length + 1);
  }

  get ready(): boolean {
    return this.done === this.items.length && (this.items.length === 0 || this.text !== "");
  }

  // Folds items until `until()` says to stop; true once all are done.
  step(until: () => boolean): boolean {
    const items = this.items;
    while (this.done < items.length) {
      const end = Math.min(items.length, this.done + 256);
      for (let i = this.done; i < end; i++) this.add(i, items[i]);
      this.done = end;
      if (until()) break;
    }
    if (this.done === items.length && this.text === "" && items.length > 0) {
      this.starts[items.length] = this.length;
      this.text = this.parts.join("");
      this.parts = [];
    }
    return this.ready;
  }

  private finish() {
    if (!this.ready) this.step(() => false);
  }

  private add(i: number, item: CatalogueItem) {
    const k: Keys = {
      label: fold(item.label),
      product: fold(item.product_name),
      sku: fold(item.sku),
      aliases: (item.aliases ?? []).map(fold),
    };
    this.keys.push(k);
    this.categories.push(fold(item.category_name));
    if (item.sku != null && !this.bySku.has(k.sku)) this.bySku.set(k.sku, i);
    listed(this.named, k.label, i);
    if (k.product !== k.label) listed(this.named, k.product, i);
    for (let a = 0; a < k.aliases.length; a++) {
      const alias = k.aliases[a];
      if (alias !== k.label && alias !== k.product && k.aliases.indexOf(alias) === a) listed(this.named, alias, i);
    }
    if (k.label !== "") {
      listed(this.byStart, k.label.slice(0, 1), i);
      if (k.label.length > 1) listed(this.byStart, k.label.slice(0, 2), i);
    }
    let s = k.label;
    if (!k.label.includes(k.product)) s += FIELD + k.product;
    s += FIELD + k.sku;
    for (const a of k.aliases) s += FIELD + a;
    s += ITEM;
    this.starts[i] = this.length;
    this.length += s.length;
    this.parts.push(s);
  }

  // The first item whose SKU is the text, letter case aside (exactSkuMatch).
  sku(text: string): CatalogueItem | undefined {
    const q = fold(text);
    if (q === "") return undefined;
    this.finish();
    const i = this.bySku.get(q);
    return i === undefined ? undefined : this.items[i];
  }

  // The items the text finds, in the search rule's order (matchItems); the
  // first `limit` of them when given.
  match(text: string, limit = Infinity): CatalogueItem[] {
    const q = fold(text);
    const found = limit === Infinity || this.recent.some((r) => r.q === q) ? this.find(q) : this.first(q, limit);
    const out: CatalogueItem[] = [];
    for (let n = 0; n < found.length && n < limit; n++) out.push(this.items[found[n]]);
    return out;
  }

  // The first `limit` items of find(q), looked for only as far as needed:
  // exact names come from a map, label beginnings from the items whose
  // label begins as q does, and the rest from the first places q occurs.
  private first(q: string, limit: number): number[] {
    if (q === "") return [];
    this.finish();
    const sku = this.bySku.get(q);
    const found = sku === undefined ? [] : [sku];
    const exact = this.named.get(q) ?? [];
    for (const i of typeof exact === "number" ? [exact] : exact) if (i !== sku && found.length < limit) found.push(i);
    const { keys } = this;
    const isNamed = (i: number) => i === sku || keys[i].label === q || keys[i].product === q || keys[i].aliases.includes(q);
    const begun = this.byStart.get(q.slice(0, 2)) ?? [];
    for (const i of typeof begun === "number" ? [begun] : begun) {
      if (found.length >= limit) return found;
      if (keys[i].label.startsWith(q) && !isNamed(i)) found.push(i);
    }
    const { text } = this;
    let at = text.indexOf(q);
    let i = -1;
    while (at !== -1 && found.length < limit) {
      i = this.itemAt(at, i + 1);
      const k = keys[i];
      if (!isNamed(i) && !k.label.startsWith(q) && (k.label.includes(q) || k.sku.includes(q) || k.aliases.some((a) => a.includes(q)))) {
        found.push(i);
      }
      at = text.indexOf(q, this.starts[i + 1]);
    }
    return found;
  }

  // What the grid shows: the search's items, or all when there is no
  // search, in the category when one is chosen (inCategory). The grid draws
  // a page of them at a time, so only those are looked up.
  shown(text: string, category: string | null): ItemList {
    const q = fold(text);
    if (category === null && q === "") return this.items;
    this.finish();
    if (category === null) return this.list(this.find(q));
    const c = category.trim().toLowerCase();
    const out: number[] = [];
    if (q === "") {
      for (let i = 0; i < this.items.length; i++) if (this.categories[i] === c) out.push(i);
    } else {
      for (const i of this.find(q)) if (this.categories[i] === c) out.push(i);
    }
    return this.list(out);
  }

  private list(found: number[]): ItemList {
    const { items } = this;
    return {
      length: found.length,
      slice: (from, to) => found.slice(from, to).map((i) => items[i]),
    };
  }

  private find(q: string): number[] {
    if (q === "") return [];
    const kept = this.recent.find((r) => r.q === q);
    if (kept) return kept.found;
    this.finish();
    const sku = this.bySku.get(q);
    const named: number[] = [];
    const starts: number[] = [];
    const contains: number[] = [];
    const { text, keys } = this;
    let at = text.indexOf(q);
    let i = -1;
    while (at !== -1) {
      i = this.itemAt(at, i + 1);
      if (i !== sku) {
        const k = keys[i];
        if (k.label === q || k.product === q || k.aliases.includes(q)) named.push(i);
        else if (k.label.startsWith(q)) starts.push(i);
        else if (k.label.includes(q) || k.sku.includes(q) || k.aliases.some((a) => a.includes(q))) contains.push(i);
      }
      at = text.indexOf(q, this.starts[i + 1]);
    }
    const found = sku === undefined ? [] : [sku];
    for (const list of [named, starts, contains]) for (const i of list) found.push(i);
    this.recent.unshift({ q, found });
    if (this.recent.length > 4) this.recent.pop();
    return found;
  }

  // The item whose texts hold position `at` of `text`, `from` or after it:
  // most often `from` itself, as a short text is found in item after item.
  private itemAt(at: number, from: number): number {
    if (this.starts[from + 1] > at) return from;
    let lo = from + 1;
    let hi = this.items.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >>> 1;
      if (this.starts[mid] <= at) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }
}

function listed(m: Map<string, number | number[]>, key: string, i: number) {
  const list = m.get(key);
  if (list === undefined) m.set(key, i);
  else if (typeof list === "number") m.set(key, [list, i]);
  else list.push(i);
}

const made = new WeakMap<CatalogueItem[], CatalogueLookup>();

// The one lookup of this version of the catalogue (the same array of items
// is the same version).
export function lookupFor(items: CatalogueItem[]): CatalogueLookup {
  let l = made.get(items);
  if (!l) {
    l = new CatalogueLookup(items);
    made.set(items, l);
  }
  return l;
}

// Folds the rest of the lookup's items in slices of a few milliseconds,
// each its own task, so that input is handled between them. Gives a way to
// stop.
export function prepareInSlices(lookup: CatalogueLookup, sliceMs = 8): () => void {
  let stopped = false;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    if (stopped) return;
    const end = performance.now() + sliceMs;
    if (!lookup.step(() => performance.now() >= end)) channel.port2.postMessage(null);
    else channel.port1.close();
  };
  if (!lookup.ready) channel.port2.postMessage(null);
  return () => {
    stopped = true;
    channel.port1.close();
  };
}
