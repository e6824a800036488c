// Suppliers, what was bought from them, and what they were paid (the
// money ones under an idempotency key).
import { queryOptions } from "@tanstack/react-query";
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
