// The cash-up form's arithmetic, apart from the screen: what the drawer
// should hold with the float as typed, the differences, when a note is
// needed and when the day can be closed; and the note counter.
import type { CashUp, ExpectedTerms } from "../../api/types";
import { MONEY_INVALID, parseMoneyOptional } from "../../money/money";

export interface CashUpForm {
  float: string;
  cash: string;
  momo: string;
  note: string;
}

export interface Figures {
  float?: number;
  cash?: number;
  momo?: number;
  expectedCash: number;
  cashDiff?: number;
  momoDiff?: number;
  overThreshold: boolean;
  floatChanged: boolean;
  noteRequired: boolean;
  canClose: boolean;
  // The first parse message of the float, cash and MoMo boxes.
  error?: string;
}

// The largest amount a close takes, either way for MoMo.
export const MAX_COUNT_PESEWAS = 1_000_000_000;

// The MoMo count: a day that paid out more mobile money than came in
// counts below zero, written with a leading minus ("-386.00").
export function parseCountedMomo(text: string): { value?: number; error?: string } {
  const t = text.trim();
  const negative = t.startsWith("-") || t.startsWith("\u2212");
  const read = parseMoneyOptional(negative ? t.slice(1) : t);
  if (negative && read.value === undefined && read.error === undefined) return { error: MONEY_INVALID };
  if (read.value === undefined) return read;
  if (read.value > MAX_COUNT_PESEWAS) return { error: "Enter an amount between -10,000,000.00 and 10,000,000.00." };
  return { value: negative && read.value !== 0 ? -read.value : read.value };
}

export function figures(day: CashUp, form: CashUpForm): Figures {
  const f = parseMoneyOptional(form.float);
  const c = parseMoneyOptional(form.cash);
  const m = parseCountedMomo(form.momo);
  const usedFloat = f.value ?? day.opening_float_pesewas;
  const expectedCash = day.expected_cash_pesewas + usedFloat - day.opening_float_pesewas;
  const cashDiff = c.value === undefined ? undefined : c.value - expectedCash;
  const momoDiff = m.value === undefined ? undefined : m.value - day.expected_momo_pesewas;
  const threshold = day.threshold_pesewas ?? 0;
  const overThreshold = [cashDiff, momoDiff].some((d) => d !== undefined && Math.abs(d) > threshold);
  const floatChanged = f.value !== undefined && f.value !== day.opening_float_pesewas;
  const noteRequired = overThreshold || floatChanged;
  const error = f.error ?? c.error ?? m.error;
  const canClose =
    f.value !== undefined && c.value !== undefined && m.value !== undefined && !error && !(noteRequired && form.note.trim() === "");
  return {
    float: f.value,
    cash: c.value,
    momo: m.value,
    expectedCash,
    cashDiff,
    momoDiff,
    overThreshold,
    floatChanged,
    noteRequired,
    canClose,
    error,
  };
}

export type MarkKind = "balanced" | "over" | "short";

export function differenceKind(d: number): MarkKind {
  return d === 0 ? "balanced" : d > 0 ? "over" : "short";
}

export const denominations: readonly { pesewas: number; label: string }[] = [
  { pesewas: 20000, label: "GH₵ 200" },
  { pesewas: 10000, label: "GH₵ 100" },
  { pesewas: 5000, label: "GH₵ 50" },
  { pesewas: 2000, label: "GH₵ 20" },
  { pesewas: 1000, label: "GH₵ 10" },
  { pesewas: 500, label: "GH₵ 5" },
  { pesewas: 200, label: "GH₵ 2" },
  { pesewas: 100, label: "GH₵ 1" },
  { pesewas: 50, label: "50p" },
  { pesewas: 20, label: "20p" },
  { pesewas: 10, label: "10p" },
  { pesewas: 5, label: "5p" },
  { pesewas: 1, label: "1p" },
];

// What a count box keeps: digits only, at most five.
export const countText = (typed: string): string => typed.replace(/\D/g, "").slice(0, 5);

export function countTotal(counts: Record<number, string>): number {
  return denominations.reduce((sum, d) => sum + d.pesewas * Number(counts[d.pesewas] || 0), 0);
}

export const breakdownRows: readonly { term: keyof ExpectedTerms; label: string }[] = [
  { term: "opening_float", label: "Opening float" },
  { term: "sale_receipts", label: "Sales" },
  { term: "collections", label: "Debt collections" },
  { term: "collection_voids", label: "Collection voids" },
  { term: "refunds", label: "Refunds" },
  { term: "supplier_payments", label: "Supplier payments" },
  { term: "supplier_payment_voids", label: "Supplier payment voids" },
  { term: "expenses", label: "Expenses" },
  { term: "expense_voids", label: "Expense voids" },
  { term: "drawings", label: "Drawings" },
  { term: "drawing_voids", label: "Drawing voids" },
  { term: "pay_backs", label: "Pay-backs" },
];

// The date `days` before a YYYY-MM-DD date.
export function daysBefore(date: string, days: number): string {
  const [y, m, d] = date.split("-").map(Number);
  return new Date(Date.UTC(y, m - 1, d - days)).toISOString().slice(0, 10);
}

// Whether the update status offers a version to install now; `ready` holds
// that version's text, empty when there is none.
export const updateOffered = (s: { ready: string; install_now: boolean } | null | undefined): boolean =>
  !!s && typeof s.ready === "string" && s.ready !== "" && s.install_now === true;
