// The dashboard's wording and sums, kept apart from the page so they are
// tested without a browser.
import type { Dashboard } from "../../api/types";

// "1 sale", "3 sales".
export function plural(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}

export const METHODS = ["cash", "momo", "bank", "credit"] as const;

// Today's takings: every method counts, credit included.
export function todaysTotal(d: Pick<Dashboard, "sales_by_method">): number {
  return METHODS.reduce((sum, m) => sum + (d.sales_by_method[m] ?? 0), 0);
}

// The variance line of a closed day: null when there is nothing to say.
export function varianceNote(status: string, variance: number | null): { pesewas: number; word: "over" | "short" } | null {
  if (status !== "closed" || variance === null || variance === 0) return null;
  return { pesewas: Math.abs(variance), word: variance > 0 ? "over" : "short" };
}

// How many low items the list leaves out.
export function moreThanShown(count: number, shown: number): number {
  return Math.max(0, count - shown);
}
