// The Sales screen's rules, apart from the screen: who may void a sale, what
// a void pays back, and how dates, times and item labels are shown.
import type { Role, Sale } from "../../api/types";

// A dash standing between two blanks reads as a middle dot.
export const labelText = (label: string): string => label.replace(/ [–—] /g, " · ");

const two = (n: number) => String(n).padStart(2, "0");

// The browser's local date as YYYY-MM-DD, `days` from today.
export function localDate(days = 0, now: Date = new Date()): string {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + days);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// The local time of a timestamp as HH:MM.
export function timeOf(createdAt: string): string {
  const d = new Date(createdAt);
  if (Number.isNaN(d.getTime())) return "";
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

// Owners void any completed sale; managers only today's.
export function mayVoid(sale: Pick<Sale, "status" | "business_date">, role: Role, today: string): boolean {
  if (sale.status !== "completed") return false;
  return role === "owner" || (role === "manager" && sale.business_date === today);
}

export type MoneyBack = "cash" | "momo" | "bank";

export interface RefundLine {
  method: MoneyBack;
  refs: string[];
  pesewas: number;
}

export interface RefundSummary {
  lines: RefundLine[];
  credit: number;
  total: number;
}

// What a void gives back, by method in a fixed order, with the distinct MoMo
// references; credit comes off the customer's balance instead.
export function refundSummary(sale: Pick<Sale, "payments">): RefundSummary {
  const lines: RefundLine[] = [];
  for (const method of ["cash", "momo", "bank"] as const) {
    const paid = sale.payments.filter((p) => p.method === method);
    const pesewas = paid.reduce((sum, p) => sum + p.amount_pesewas, 0);
    if (pesewas <= 0) continue;
    const refs = [...new Set(paid.map((p) => (p.momo_ref ?? "").trim()).filter((r) => r !== ""))];
    lines.push({ method, refs, pesewas });
  }
  const credit = sale.payments.filter((p) => p.method === "credit").reduce((sum, p) => sum + p.amount_pesewas, 0);
  return { lines, credit, total: lines.reduce((sum, l) => sum + l.pesewas, 0) };
}
