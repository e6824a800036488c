// The product forms' rules: what a typed entry becomes on the wire, the
// messages shown under fields that refuse, and the list's price line.
import type { NewUnit, NewVariantWithOpening, Opening, Product } from "../../api/types";
import { formatMoney, formatQuantityWithUnit, MAX_SAFE, parseMoney, parseQuantity, toBaseQuantity } from "../../money/money";

export const baseUnits = [
  { value: "piece", label: "Piece", unit: "piece" },
  { value: "kg", label: "Kilogram", unit: "kg" },
  { value: "litre", label: "Litre", unit: "litre" },
  { value: "m", label: "Metre", unit: "m" },
] as const;

// The word for a base unit in texts; one not offered is its own word.
export function unitName(base: string): string {
  return baseUnits.find((b) => b.value === base)?.unit ?? base;
}

export const ENTER_NAME = "Enter a name.";
export const ABOVE_ZERO = "Enter a number above 0.";
export const WHOLE_PIECES = "Pieces must be whole numbers.";
export const NAME_EACH = "Name each variant.";
export const QTY_ABOVE_ZERO = "Enter a quantity above 0.";
export const ENTER_QTY = "Enter a quantity.";

export interface UnitEntry {
  key: string;
  name: string;
  factor: string;
  price: string;
  isDefault: boolean;
}

export interface VariantEntry {
  key: string;
  name: string;
  sku: string;
  reorder: string;
  units: UnitEntry[];
  openingQty: string;
  openingUnit: string;
  openingCost: string;
}

// Messages by field: "name" for the product's, "<key>.<field>" for a
// variant's or a unit's.
export type Problems = Record<string, string>;

let counter = 0;
export const newKey = () => `k${++counter}`;

export function newUnitEntry(name = "", isDefault = false): UnitEntry {
  return { key: newKey(), name, factor: "", price: "", isDefault };
}

export function newVariantEntry(base: string): VariantEntry {
  return {
    key: newKey(),
    name: "",
    sku: "",
    reorder: "",
    units: [{ ...newUnitEntry(unitName(base), true), factor: "1" }],
    openingQty: "",
    openingUnit: "",
    openingCost: "",
  };
}

const message = (e: unknown) => (e as Error).message;

// Reads `read(text)`, or records its message under `field` and answers null.
function attempt<T>(problems: Problems, field: string, read: () => T): T | null {
  try {
    return read();
  } catch (e) {
    problems[field] = message(e);
    return null;
  }
}

// A sell unit's factor in thousandths of the base unit, checked as stock
// counts it: above 0, and whole for pieces.
function readFactor(problems: Problems, field: string, text: string, base: string): number | null {
  const f = attempt(problems, field, () => parseQuantity(text));
  if (f === null) return null;
  if (f <= 0) {
    problems[field] = ABOVE_ZERO;
    return null;
  }
  if (base === "piece" && f % 1000 !== 0) {
    problems[field] = WHOLE_PIECES;
    return null;
  }
  return f;
}

export function validateUnit(u: Omit<UnitEntry, "key">, key: string, base: string, problems: Problems): NewUnit | null {
  const name = u.name.trim();
  if (name === "") problems[`${key}.name`] = ENTER_NAME;
  const factor = readFactor(problems, `${key}.factor`, u.factor, base);
  const price = attempt(problems, `${key}.price`, () => parseMoney(u.price));
  if (name === "" || factor === null || price === null) return null;
  return { name, factor_milli: factor, price_pesewas: price, is_default: u.isDefault };
}

function factorOrMinus(u: UnitEntry): number {
  try {
    return parseQuantity(u.factor);
  } catch {
    return -1;
  }
}

// The unit an opening quantity is typed in: the chosen one, else the one
// holding the most base units (the first of equals).
export function openingUnitOf(units: UnitEntry[], chosen: string): UnitEntry | undefined {
  const picked = units.find((u) => u.key === chosen);
  if (picked) return picked;
  let best: UnitEntry | undefined;
  for (const u of units) if (best === undefined || factorOrMinus(u) > factorOrMinus(best)) best = u;
  return best;
}

// The opening record of a typed quantity and cost per base unit, with its
// problems under "<key>.openingQty" and "<key>.openingCost".
export function readOpening(
  key: string,
  qtyText: string,
  costText: string,
  units: UnitEntry[],
  chosen: string,
  problems: Problems,
): Required<Opening> | null {
  const unit = openingUnitOf(units, chosen);
  let qty: number | null = null;
  const factor = unit ? factorOrMinus(unit) : -1;
  if (factor > 0) {
    qty = attempt(problems, `${key}.openingQty`, () => toBaseQuantity(qtyText, factor));
    if (qty !== null && qty <= 0) {
      problems[`${key}.openingQty`] = QTY_ABOVE_ZERO;
      qty = null;
    }
  }
  const cost = attempt(problems, `${key}.openingCost`, () => parseMoney(costText));
  if (qty === null || cost === null) return null;
  return { qty_milli: qty, cost_pesewas_per_base: cost };
}

// The variant as sent, or null with its problems recorded. `named` says
// whether variants carry names in this form.
export function validateVariant(v: VariantEntry, base: string, named: boolean, problems: Problems): NewVariantWithOpening | null {
  const before = Object.keys(problems).length;
  const name = v.name.trim();
  if (named && name === "") problems[`${v.key}.name`] = NAME_EACH;
  const reorder = v.reorder.trim() === "" ? 0 : attempt(problems, `${v.key}.reorder`, () => parseQuantity(v.reorder));
  const units = v.units.map((u) => validateUnit(u, u.key, base, problems));
  const opening = v.openingQty.trim() === "" ? null : readOpening(v.key, v.openingQty, v.openingCost, v.units, v.openingUnit, problems);
  if (Object.keys(problems).length > before) return null;
  const sku = v.sku.trim();
  const out: NewVariantWithOpening = {
    name: named ? name : "",
    sku: sku === "" ? null : sku,
    reorder_level_milli: reorder ?? 0,
    units: units as NewUnit[],
  };
  if (opening) out.opening = opening;
  return out;
}

// "12 pieces × GH₵ 2.00 = GH₵ 24.00 total", or "" while any part is
// missing or wrong.
export function openingLine(qtyText: string, costText: string, units: UnitEntry[], chosen: string, base: string): string {
  if (qtyText.trim() === "" || costText.trim() === "") return "";
  const opening = readOpening("", qtyText, costText, units, chosen, {});
  if (!opening) return "";
  const total = (BigInt(opening.qty_milli) * BigInt(opening.cost_pesewas_per_base) + 500n) / 1000n;
  if (total > MAX_SAFE) return "";
  return `${formatQuantityWithUnit(opening.qty_milli, unitName(base))} × ${formatMoney(opening.cost_pesewas_per_base)} = ${formatMoney(total)} total`;
}

export function splitAliases(text: string): string[] {
  return text
    .split(",")
    .map((a) => a.trim())
    .filter((a) => a !== "");
}

// A new base unit renames each variant's first unit that still bears the
// old unit's word.
export function renameFirstUnits(variants: VariantEntry[], from: string, to: string): VariantEntry[] {
  const old = unitName(from);
  return variants.map((v) =>
    v.units.length > 0 && v.units[0].name === old ? { ...v, units: [{ ...v.units[0], name: unitName(to) }, ...v.units.slice(1)] } : v,
  );
}

// Removing a unit; when it was the default, the first one left becomes it.
export function removeUnit(units: UnitEntry[], key: string): UnitEntry[] {
  const gone = units.find((u) => u.key === key);
  const rest = units.filter((u) => u.key !== key);
  if (gone?.isDefault && rest.length > 0) rest[0] = { ...rest[0], isDefault: true };
  return rest;
}

// The list's price: over the active variants, the active default unit's
// price, else the first active unit's; the lowest, "from" when they differ.
export function priceLine(p: Product): string {
  const prices: number[] = [];
  for (const v of p.variants) {
    if (!v.active) continue;
    const active = v.units.filter((u) => u.active);
    const unit = active.find((u) => u.is_default) ?? active[0];
    if (unit) prices.push(unit.price_pesewas);
  }
  if (prices.length === 0) return "No price yet";
  const lowest = Math.min(...prices);
  return (prices.some((x) => x !== lowest) ? "from " : "") + formatMoney(lowest);
}

// The labels of a card start with "Variant N " when there are several.
export const cardPrefix = (n: number, several: boolean) => (several ? `Variant ${n} ` : "");
