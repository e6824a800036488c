// Suppliers, what was bought from them, and what they were paid (the
// money ones under an idempotency key).
import { queryOptions } from "@tanstack/react-query";
import { cashupKeys } from "./cashup";
import { catalogueKeys } from "./catalogue";
import { reportsKeys } from "./reports";
import { stockKeys } from "./stock";
import { requestWithKey, type IdempotencyKeyHolder } from "./idempotency";
import { apiRequest, queryString } from "./request";
import type {
  NewPurchase,
  Purchase,
  PurchaseSummary,
  Supplier,
  SupplierBody,
  SupplierPayment,
  SupplierPaymentBody,
  SupplierStatement,
} from "./types";
import { write } from "./write";

const at = encodeURIComponent;

export interface SupplierFilter {
  q?: string;
  creditors?: boolean;
  inactive?: boolean;
}

export interface PurchaseFilter {
  supplier_id?: string;
  from?: string;
  to?: string;
}

export const purchasesKeys = {
  all: ["purchases"] as const,
  suppliers: (f: SupplierFilter) => ["purchases", "suppliers", f] as const,
  supplier: (id: string) => ["purchases", "supplier", id] as const,
  statement: (id: string) => ["purchases", "statement", id] as const,
  list: (f: PurchaseFilter) => ["purchases", "list", f] as const,
  one: (id: string) => ["purchases", "one", id] as const,
};

export const listSuppliers = (f: SupplierFilter = {}, signal?: AbortSignal) =>
  apiRequest<Supplier[]>(`/suppliers${queryString({ ...f })}`, { signal });
export const createSupplier = (body: SupplierBody) => apiRequest<Supplier>("/suppliers", { body });
export const getSupplier = (id: string, signal?: AbortSignal) => apiRequest<Supplier>(`/suppliers/${at(id)}`, { signal });
export const updateSupplier = (id: string, body: SupplierBody) => apiRequest<Supplier>(`/suppliers/${at(id)}`, { method: "PUT", body });
export const deactivateSupplier = (id: string) => apiRequest<Supplier>(`/suppliers/${at(id)}/deactivate`, { method: "POST" });
export const getSupplierStatement = (id: string, signal?: AbortSignal) =>
  apiRequest<SupplierStatement>(`/suppliers/${at(id)}/statement`, { signal });
export const paySupplier = (key: IdempotencyKeyHolder, supplierId: string, body: SupplierPaymentBody) =>
  requestWithKey<SupplierPayment>(key, `/suppliers/${at(supplierId)}/payments`, { body });
export const voidSupplierPayment = (id: string, reason: string) =>
  apiRequest<SupplierPayment>(`/supplier-payments/${at(id)}/void`, { body: { reason } });

export const listPurchases = (f: PurchaseFilter = {}, signal?: AbortSignal) =>
  apiRequest<PurchaseSummary[]>(`/purchases${queryString({ ...f })}`, { signal });
export const getPurchase = (id: string, signal?: AbortSignal) => apiRequest<Purchase>(`/purchases/${at(id)}`, { signal });
export const receiveStock = (key: IdempotencyKeyHolder, body: NewPurchase) => requestWithKey<Purchase>(key, "/purchases", { body });

export const suppliersQuery = (f: SupplierFilter = {}) =>
  queryOptions({ queryKey: purchasesKeys.suppliers(f), queryFn: ({ signal }) => listSuppliers(f, signal) });
export const supplierQuery = (id: string) =>
  queryOptions({ queryKey: purchasesKeys.supplier(id), queryFn: ({ signal }) => getSupplier(id, signal) });
export const supplierStatementQuery = (id: string) =>
  queryOptions({ queryKey: purchasesKeys.statement(id), queryFn: ({ signal }) => getSupplierStatement(id, signal) });
export const purchasesQuery = (f: PurchaseFilter = {}) =>
  queryOptions({ queryKey: purchasesKeys.list(f), queryFn: ({ signal }) => listPurchases(f, signal) });
export const purchaseQuery = (id: string) =>
  queryOptions({ queryKey: purchasesKeys.one(id), queryFn: ({ signal }) => getPurchase(id, signal) });

// Money paid out moves the cash-up and the dashboard too.
const paymentChanges = () => [purchasesKeys.all, cashupKeys.all, reportsKeys.dashboard];

export const saveSupplierWrite = write(
  (a: { id: string | null; body: SupplierBody }) => (a.id === null ? createSupplier(a.body) : updateSupplier(a.id, a.body)),
  () => [purchasesKeys.all],
);
export const deactivateSupplierWrite = write(deactivateSupplier, () => [purchasesKeys.all]);
export const paySupplierWrite = write(
  (a: { key: IdempotencyKeyHolder; supplierId: string; body: SupplierPaymentBody }) => paySupplier(a.key, a.supplierId, a.body),
  paymentChanges,
);
export const voidSupplierPaymentWrite = (id: string) => write((reason: string) => voidSupplierPayment(id, reason), paymentChanges);
// A delivery moves stock, the till's catalogue and what the shop owes; a
// payment with it moves the cash-up and the dashboard.
export const receiveStockWrite = write(
  (a: { key: IdempotencyKeyHolder; body: NewPurchase }) => receiveStock(a.key, a.body),
  () => [stockKeys.all, catalogueKeys.till, purchasesKeys.all, cashupKeys.all, reportsKeys.dashboard],
);
