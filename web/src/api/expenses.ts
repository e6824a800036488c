// Expenses, their categories, and the owner's drawings (the money ones
// under an idempotency key).
import { queryOptions } from "@tanstack/react-query";
import { cashupKeys } from "./cashup";
import { reportsKeys } from "./reports";
import { requestWithKey, type IdempotencyKeyHolder } from "./idempotency";
import { apiRequest, queryString } from "./request";
import type { Drawing, Expense, ExpenseCategory, NewDrawing, NewExpense } from "./types";
import { write } from "./write";

const at = encodeURIComponent;

export interface ExpenseFilter {
  from?: string;
  to?: string;
  category_id?: string;
}

export interface DateRange {
  from?: string;
  to?: string;
}

export const expensesKeys = {
  all: ["expenses"] as const,
  categories: (all: boolean) => ["expenses", "categories", all] as const,
  list: (f: ExpenseFilter) => ["expenses", "list", f] as const,
  drawings: (r: DateRange) => ["expenses", "drawings", r] as const,
};

// Active categories, or with `all` the inactive ones too.
export const listExpenseCategories = (all = false, signal?: AbortSignal) =>
  apiRequest<ExpenseCategory[]>(`/expense-categories${queryString({ all: all ? "1" : undefined })}`, { signal });
export const createExpenseCategory = (name: string) => apiRequest<ExpenseCategory>("/expense-categories", { body: { name } });
export const renameExpenseCategory = (id: string, name: string) =>
  apiRequest<ExpenseCategory>(`/expense-categories/${at(id)}`, { method: "PUT", body: { name } });
export const deactivateExpenseCategory = (id: string) =>
  apiRequest<ExpenseCategory>(`/expense-categories/${at(id)}/deactivate`, { method: "POST" });

export const listExpenses = (f: ExpenseFilter = {}, signal?: AbortSignal) =>
  apiRequest<Expense[]>(`/expenses${queryString({ ...f })}`, { signal });
export const createExpense = (key: IdempotencyKeyHolder, body: NewExpense) => requestWithKey<Expense>(key, "/expenses", { body });
export const voidExpense = (id: string, reason: string) => apiRequest<Expense>(`/expenses/${at(id)}/void`, { body: { reason } });

export const listDrawings = (r: DateRange = {}, signal?: AbortSignal) =>
  apiRequest<Drawing[]>(`/drawings${queryString({ ...r })}`, { signal });
export const createDrawing = (key: IdempotencyKeyHolder, body: NewDrawing) => requestWithKey<Drawing>(key, "/drawings", { body });
export const voidDrawing = (id: string, reason: string) => apiRequest<Drawing>(`/drawings/${at(id)}/void`, { body: { reason } });

export const expenseCategoriesQuery = (all = false) =>
  queryOptions({ queryKey: expensesKeys.categories(all), queryFn: ({ signal }) => listExpenseCategories(all, signal) });
export const expensesQuery = (f: ExpenseFilter = {}) =>
  queryOptions({ queryKey: expensesKeys.list(f), queryFn: ({ signal }) => listExpenses(f, signal) });
export const drawingsQuery = (r: DateRange = {}) =>
  queryOptions({ queryKey: expensesKeys.drawings(r), queryFn: ({ signal }) => listDrawings(r, signal) });

// Money out of the till also moves the cash-up and the dashboard.
const moneyChanges = () => [expensesKeys.all, cashupKeys.all, reportsKeys.dashboard];

export type Spending =
  { kind: "expense"; key: IdempotencyKeyHolder; body: NewExpense } | { kind: "drawing"; key: IdempotencyKeyHolder; body: NewDrawing };
// An expense or a drawing, by its kind, under its key.
export const recordSpendingWrite = write(
  (a: Spending): Promise<Expense | Drawing> => (a.kind === "expense" ? createExpense(a.key, a.body) : createDrawing(a.key, a.body)),
  moneyChanges,
);
// An expense or a drawing, by its kind.
export const voidExpenseWrite = (kind: "expense" | "drawing", id: string) =>
  write(
    (reason: string): Promise<Expense | Drawing> => (kind === "expense" ? voidExpense(id, reason) : voidDrawing(id, reason)),
    moneyChanges,
  );

export type CategoryChange = { add: string } | { rename: string; name: string } | { deactivate: string };
// One change to the categories; the owner's list shows it before the next.
export const changeExpenseCategoryWrite = write(
  (c: CategoryChange): Promise<ExpenseCategory> =>
    "add" in c
      ? createExpenseCategory(c.add)
      : "rename" in c
        ? renameExpenseCategory(c.rename, c.name)
        : deactivateExpenseCategory(c.deactivate),
  () => [expensesKeys.categories(true), expensesKeys.categories(false)],
  { waits: true },
);
