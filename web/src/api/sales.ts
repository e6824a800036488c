// Selling: sales, their receipts and voids, and held carts. The till's
// catalogue is in catalogue.ts, its settings in settings.ts.
import { queryOptions } from "@tanstack/react-query";
import { cashupKeys } from "./cashup";
import { customersKeys } from "./customers";
import { requestWithKey, type IdempotencyKeyHolder } from "./idempotency";
import { reportsKeys } from "./reports";
import { stockKeys } from "./stock";
import { apiRequest, queryString } from "./request";
import type { HeldCart, NewSale, Printed, ReceiptText, Sale, SaleSummary, SaleVoidBody } from "./types";
import { write } from "./write";

// A receipt's text is shown by the receipt dialog, which asks for it with
// getSaleReceipt under salesKeys.receipt.

const at = encodeURIComponent;

export interface SalesFilter {
  date?: string;
  cashier_id?: string;
}

export const salesKeys = {
  all: ["sales"] as const,
  lists: ["sales", "list"] as const,
  list: (f: SalesFilter) => ["sales", "list", f] as const,
  one: (id: string) => ["sales", "one", id] as const,
  receipt: (id: string) => ["sales", "receipt", id] as const,
  held: ["sales", "held-carts"] as const,
};

export const listSales = (f: SalesFilter = {}, signal?: AbortSignal) =>
  apiRequest<SaleSummary[]>(`/sales${queryString({ ...f })}`, { signal });
export const getSale = (id: string, signal?: AbortSignal) => apiRequest<Sale>(`/sales/${at(id)}`, { signal });
export const getSaleReceipt = (id: string, signal?: AbortSignal) => apiRequest<ReceiptText>(`/sales/${at(id)}/receipt`, { signal });

// Under the cart's key, so a retry after a lost answer is the same sale.
export const createSale = (key: IdempotencyKeyHolder, body: NewSale) => requestWithKey<Sale>(key, "/sales", { body });
export const printSale = (id: string) => apiRequest<Printed>(`/sales/${at(id)}/print`, { method: "POST" });
export const voidSale = (id: string, body: SaleVoidBody) => apiRequest<Sale>(`/sales/${at(id)}/void`, { body });

export const listHeldCarts = (signal?: AbortSignal) => apiRequest<HeldCart[]>("/held-carts", { signal });
export const holdCart = (label: string, payload: unknown) => apiRequest<HeldCart>("/held-carts", { body: { label, payload } });
export const takeHeldCart = (id: string) => apiRequest<HeldCart>(`/held-carts/${at(id)}/take`, { method: "POST" });

export const salesQuery = (f: SalesFilter = {}) =>
  queryOptions({ queryKey: salesKeys.list(f), queryFn: ({ signal }) => listSales(f, signal) });
export const saleQuery = (id: string) => queryOptions({ queryKey: salesKeys.one(id), queryFn: ({ signal }) => getSale(id, signal) });
export const heldCartsQuery = () => queryOptions({ queryKey: salesKeys.held, queryFn: ({ signal }) => listHeldCarts(signal) });

// What a sale or its void changes: the day's sales, stock, the customer's
// account, the cash-up and the dashboard.
const saleChanges = () => [salesKeys.all, stockKeys.all, customersKeys.all, cashupKeys.all, reportsKeys.dashboard];

export const createSaleWrite = write((a: { key: IdempotencyKeyHolder; body: NewSale }) => createSale(a.key, a.body), saleChanges);
export const voidSaleWrite = (id: string) => write((reason: string) => voidSale(id, { reason }), saleChanges);
export const printSaleWrite = write(printSale);
export const holdCartWrite = write(
  (a: { label: string; payload: unknown }) => holdCart(a.label, a.payload),
  () => [salesKeys.held],
);
export const takeHeldCartWrite = write(takeHeldCart, () => [salesKeys.held]);
