// The reports screen's rules: ranges, quick ranges, words and chart sizes.
import { localDate, type DayRange } from "../../lib/dates";

export const MAX_RANGE_DAYS = 366;
export const INVERTED = "Pick a start date on or before the end date.";
// The server's own sentence for a range it refuses.
export const TOO_LONG = `Pick a start date on or before the end date, at most ${MAX_RANGE_DAYS} days apart.`;

const shape = /^\d{4}-\d{2}-\d{2}$/;

function dayNumber(text: string): number | null {
  if (!shape.test(text)) return null;
  const [y, m, d] = text.split("-").map(Number);
  const t = Date.UTC(y, m - 1, d);
  const back = new Date(t);
  if (back.getUTCFullYear() !== y || back.getUTCMonth() !== m - 1 || back.getUTCDate() !== d) return null;
  return t / 86_400_000;
}

// Why the range can't be asked for, or null when it can: the server takes
// real dates, in order, at most a year and a day apart.
export function rangeProblem(r: DayRange): { message: string | null } | null {
  const from = dayNumber(r.from);
  const to = dayNumber(r.to);
  if (from === null || to === null) return { message: null };
  if (r.from > r.to) return { message: INVERTED };
  if (to - from + 1 > MAX_RANGE_DAYS) return { message: TOO_LONG };
  return null;
}

export type QuickRange = "today" | "yesterday" | "week" | "month" | "lastMonth";

export const quickRanges: { value: QuickRange; label: string }[] = [
  { value: "today", label: "Today" },
  { value: "yesterday", label: "Yesterday" },
  { value: "week", label: "This week" },
  { value: "month", label: "This month" },
  { value: "lastMonth", label: "Last month" },
];

export function quickRange(q: QuickRange, now: Date): DayRange {
  const y = now.getFullYear();
  const m = now.getMonth();
  const d = now.getDate();
  const at = (yy: number, mm: number, dd: number) => localDate(new Date(yy, mm, dd));
  switch (q) {
    case "today":
      return { from: at(y, m, d), to: at(y, m, d) };
    case "yesterday":
      return { from: at(y, m, d - 1), to: at(y, m, d - 1) };
    case "week":
      // Weeks start on Monday.
      return { from: at(y, m, d - ((now.getDay() + 6) % 7)), to: at(y, m, d) };
    case "month":
      return { from: at(y, m, 1), to: at(y, m, d) };
    case "lastMonth":
      return { from: at(y, m - 1, 1), to: at(y, m, 0) };
  }
}

export function quickRangeMatching(r: DayRange, now: Date): QuickRange | "" {
  return (
    quickRanges.find((q) => {
      const x = quickRange(q.value, now);
      return x.from === r.from && x.to === r.to;
    })?.value ?? ""
  );
}

const kindWords: Record<string, string> = {
  sale_void: "Sale voided",
  collection_void: "Collection voided",
  supplier_payment_void: "Supplier payment voided",
  expense_void: "Expense voided",
  drawing_void: "Drawing voided",
  stock_adjustment: "Stock adjustment",
  stock_damage: "Stock damage",
  credit_override: "Credit limit override",
};

export const kindWord = (kind: string) => kindWords[kind] ?? kind;

// "Milo – 400 g" reads "Milo · 400 g".
export const productLabel = (label: string) => label.replace(/ [–—] /g, " · ");

// Each bar's height in percent of the chart: its share of the largest
// value, at least 4 %; null for a stub (zero, negative, or nothing sold).
export function barHeights(values: number[]): (number | null)[] {
  const top = Math.max(0, ...values);
  return values.map((v) => (v <= 0 || top <= 0 ? null : Math.max(4, (v / top) * 100)));
}

// The settled-by bar: the positive amounts as shares; refunds left out.
export function methodShares(rows: { method: string; amount_pesewas: number }[]) {
  const positive = rows.filter((r) => r.amount_pesewas > 0);
  const sum = positive.reduce((s, r) => s + r.amount_pesewas, 0);
  return {
    segments: sum > 0 ? positive.map((r) => ({ method: r.method, share: r.amount_pesewas / sum })) : [],
    refunds: rows.some((r) => r.amount_pesewas < 0),
  };
}
