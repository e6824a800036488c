// The expenses screen's rules, apart from the page.
import type { Role } from "../../api/types";
import { localDate } from "../../lib/dates";

// The range total: voided rows are not money out.
export function rangeTotal(rows: { amount_pesewas: number; voided: boolean }[]): number {
  return rows.reduce((sum, r) => (r.voided ? sum : sum + r.amount_pesewas), 0);
}

// Who may void a row: the owner always; a manager only an expense recorded
// today (by the browser's calendar, as the server checks the same day).
export function canVoid(role: Role, kind: "expense" | "drawing", row: { voided: boolean; created_at: string }, now: Date): boolean {
  if (row.voided) return false;
  if (role === "owner") return true;
  return role === "manager" && kind === "expense" && localDate(new Date(row.created_at)) === localDate(now);
}

export const EARLIEST_DATE = "2000-01-01";
