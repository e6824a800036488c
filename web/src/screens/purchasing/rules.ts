// The rules of buying stock as the screen works them out: what a supplier's
// last payment reads as, the sums and checks of a delivery's lines and of
// what is paid with it, and who may void a supplier payment. Pure, so they
// are tested without a page.
import type { CatalogueItem, Role, Supplier, SupplierStatement } from "../../api/types";
import { formatMoney, parseMoney, parseMoneyOptional, parseQuantity } from "../../money/money";
import { mulDivRound, TOO_LARGE } from "../../money/pricing";

export const MAX_QTY_MILLI = 1_000_000_000;
export const MAX_COST_PESEWAS = 1_000_000_000;

export type StatementEntry = SupplierStatement["entries"][number];

const days = (n: number) => `${n} ${n === 1 ? "day" : "days"}`;

// How long since the supplier was paid: counted from the last payment, or,
// never paid while owing, from the oldest delivery.
export function lastPaymentText(s: Pick<Supplier, "days_since_last_payment" | "last_payment_at">): string {
  const n = s.days_since_last_payment;
  if (n === null) return "No payments yet";
  if (s.last_payment_at !== null) return n === 0 ? "Today" : days(n);
  return n === 0 ? "Never paid" : `Never paid · ${days(n)}`;
}

// Largest balance first; equal balances keep the server's order.
export function byBalance(rows: Supplier[]): Supplier[] {
  return rows
    .map((s, i) => ({ s, i }))
    .sort((a, b) => b.s.balance_pesewas - a.s.balance_pesewas || a.i - b.i)
    .map((x) => x.s);
}

export function byName(rows: Supplier[]): Supplier[] {
  return [...rows].sort((a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" }) || (a.id < b.id ? -1 : 1));
}

export type NoteMethod = "cash" | "momo" | "bank";

// A payment's note that starts with its method ("MoMo 0244…") splits into
// the method and the rest.
export function splitPaymentNote(note: string): { method: NoteMethod; rest: string } | null {
  const m = /^(cash|momo|bank)(?![\p{L}\p{N}_])\s*(.*)$/isu.exec(note);
  if (!m) return null;
  return { method: m[1].toLowerCase() as NoteMethod, rest: m[2] };
}

// The owner voids any payment; a manager only one made today.
export function canVoidPayment(role: Role, e: StatementEntry, todayText: string): boolean {
  if (e.kind !== "payment") return false;
  return role === "owner" || (role === "manager" && e.date === todayText);
}

// ---- a delivery's lines

export interface ReceiveLine {
  key: string;
  item: CatalogueItem;
  unitId: string;
  qtyText: string;
  costText: string;
}

export interface LineFigures {
  factor: number;
  // The current average cost in the chosen unit, when known.
  defaultCost?: number;
  qtyMilli?: number;
  qtyError?: string;
  cost?: number;
  costPerBase?: number;
  costError?: string;
  total?: number;
}

const message = (e: unknown) => (e instanceof Error ? e.message : TOO_LARGE);

function attempt<T>(f: () => T): { value?: T; error?: string } {
  try {
    return { value: f() };
  } catch (e) {
    return { error: message(e) };
  }
}

// A line's quantity, cost and total from what was typed; `avgPerBase` is the
// item's current average cost of one base unit, when known.
export function lineFigures(line: ReceiveLine, avgPerBase: number | undefined): LineFigures {
  const unit = line.item.units.find((u) => u.id === line.unitId);
  const factor = unit?.factor_milli ?? 0;
  const out: LineFigures = { factor };
  if (avgPerBase !== undefined) {
    const d = attempt(() => mulDivRound(avgPerBase, factor, 1000));
    out.defaultCost = d.value;
  }

  const q = attempt(() => parseQuantity(line.qtyText));
  if (q.error !== undefined) out.qtyError = q.error;
  else {
    const qty = q.value!;
    const base = BigInt(qty) * BigInt(factor);
    if (qty <= 0) out.qtyError = "Quantity must be more than 0.";
    else if (qty > MAX_QTY_MILLI) out.qtyError = "Enter a valid quantity.";
    else if (base % 1000n !== 0n) out.qtyError = "That quantity can't be split that finely.";
    else if (line.item.base_unit === "piece" && (base / 1000n) % 1000n !== 0n) out.qtyError = "Pieces must be whole numbers.";
    else out.qtyMilli = qty;
  }

  let cost: number | undefined;
  if (line.costText.trim() === "") {
    cost = out.defaultCost;
    if (cost === undefined) out.costError = "Enter the cost per unit.";
  } else {
    const c = attempt(() => parseMoney(line.costText));
    if (c.error !== undefined) out.costError = c.error;
    else cost = c.value;
  }
  if (cost !== undefined) {
    if (cost > MAX_COST_PESEWAS) out.costError = `Cost must be between GH₵ 0.00 and ${formatMoney(MAX_COST_PESEWAS)}.`;
    else if (factor === 0) out.costError = TOO_LARGE;
    else {
      const perBase = attempt(() => mulDivRound(cost, 1000, factor));
      if (perBase.error !== undefined) out.costError = perBase.error;
      else if (perBase.value! > MAX_COST_PESEWAS) out.costError = `That cost works out too high per ${line.item.base_unit}.`;
      else {
        out.cost = cost;
        out.costPerBase = perBase.value;
      }
    }
  }

  if (out.qtyMilli !== undefined && out.cost !== undefined) {
    const t = attempt(() => mulDivRound(out.qtyMilli!, out.cost!, 1000));
    if (t.error !== undefined) out.costError = t.error;
    else out.total = t.value;
  }
  return out;
}

// The sum of the line totals so far: a line not priced yet adds nothing.
export function deliveryTotal(figures: LineFigures[]): number {
  let sum = 0n;
  for (const f of figures) if (f.total !== undefined) sum += BigInt(f.total);
  return Number(sum);
}

// Whether every line has its total, as a delivery needs before it is saved.
export function allPriced(figures: LineFigures[]): boolean {
  return figures.every((f) => f.total !== undefined);
}

// What "Paid some now" sends: the typed amount, or everything when empty.
export function paidNow(text: string, total: number): { amount?: number; error?: string } {
  const typed = parseMoneyOptional(text);
  if (typed.error !== undefined) return { error: typed.error };
  const amount = typed.value ?? total;
  if (amount <= 0) return { error: "Enter an amount above zero." };
  if (amount > total) return { error: "The amount paid now can't be more than the purchase total." };
  return { amount };
}

// The line a refused cost is shown under: the highest cost per base unit,
// the first of equals; -1 when no line has a cost.
export function dearestLine(figures: LineFigures[]): number {
  let at = -1;
  figures.forEach((f, i) => {
    if (f.costPerBase !== undefined && (at < 0 || f.costPerBase > figures[at].costPerBase!)) at = i;
  });
  return at;
}

// ---- a purchase read back

// "Rice – 5 kg" and "Rice — 5 kg" read "Rice · 5 kg".
export function itemText(label: string): string {
  return label.replace(/ [–—] /g, " · ");
}
