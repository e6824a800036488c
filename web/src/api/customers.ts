// Customer accounts: records, statements, open credit sales, collections
// and pay-backs (the money ones under an idempotency key).
import { queryOptions } from "@tanstack/react-query";
import { cashupKeys } from "./cashup";
import { reportsKeys } from "./reports";
import { requestWithKey, type IdempotencyKeyHolder } from "./idempotency";
import { apiRequest, queryString } from "./request";
import type {
  Collection,
  CollectionBody,
  Customer,
  CustomerBody,
  CustomerStatement,
  OpenSale,
  PayBack,
  PayBackBody,
  Printed,
  ReceiptText,
} from "./types";
import { write } from "./write";

const at = encodeURIComponent;

export interface CustomerFilter {
  q?: string;
  debtors?: boolean;
  inactive?: boolean;
}

export const customersKeys = {
  all: ["customers"] as const,
  list: (f: CustomerFilter) => ["customers", "list", f] as const,
  one: (id: string) => ["customers", "one", id] as const,
  statement: (id: string) => ["customers", "statement", id] as const,
  openSales: (id: string) => ["customers", "open-sales", id] as const,
  slip: (collectionId: string) => ["customers", "slip", collectionId] as const,
};

export const listCustomers = (f: CustomerFilter = {}, signal?: AbortSignal) =>
  apiRequest<Customer[]>(`/customers${queryString({ ...f })}`, { signal });
export const getCustomer = (id: string, signal?: AbortSignal) => apiRequest<Customer>(`/customers/${at(id)}`, { signal });
export const createCustomer = (body: CustomerBody) => apiRequest<Customer>("/customers", { body });
export const updateCustomer = (id: string, body: CustomerBody) => apiRequest<Customer>(`/customers/${at(id)}`, { method: "PUT", body });
export const deactivateCustomer = (id: string) => apiRequest<Customer>(`/customers/${at(id)}/deactivate`, { method: "POST" });
export const getCustomerStatement = (id: string, signal?: AbortSignal) =>
  apiRequest<CustomerStatement>(`/customers/${at(id)}/statement`, { signal });
export const listOpenSales = (id: string, signal?: AbortSignal) => apiRequest<OpenSale[]>(`/customers/${at(id)}/open-sales`, { signal });

export const receivePayment = (key: IdempotencyKeyHolder, customerId: string, body: CollectionBody) =>
  requestWithKey<Collection>(key, `/customers/${at(customerId)}/payments`, { body });
export const payBack = (key: IdempotencyKeyHolder, customerId: string, body: PayBackBody) =>
  requestWithKey<PayBack>(key, `/customers/${at(customerId)}/payback`, { body });
export const voidCollection = (collectionId: string, reason: string) =>
  apiRequest<Collection>(`/customers/collections/${at(collectionId)}/void`, { body: { reason } });
export const getCollectionSlip = (collectionId: string, signal?: AbortSignal) =>
  apiRequest<ReceiptText>(`/customers/collections/${at(collectionId)}/receipt`, { signal });
export const printCollectionSlip = (collectionId: string) =>
  apiRequest<Printed>(`/customers/collections/${at(collectionId)}/print`, { method: "POST" });

export const customersQuery = (f: CustomerFilter = {}) =>
  queryOptions({ queryKey: customersKeys.list(f), queryFn: ({ signal }) => listCustomers(f, signal) });
export const customerQuery = (id: string) =>
  queryOptions({ queryKey: customersKeys.one(id), queryFn: ({ signal }) => getCustomer(id, signal) });
export const customerStatementQuery = (id: string) =>
  queryOptions({ queryKey: customersKeys.statement(id), queryFn: ({ signal }) => getCustomerStatement(id, signal) });
export const openSalesQuery = (id: string) =>
  queryOptions({ queryKey: customersKeys.openSales(id), queryFn: ({ signal }) => listOpenSales(id, signal) });
// For the receipt dialog's `text`.
export const collectionSlip = (collectionId: string) => ({
  key: customersKeys.slip(collectionId),
  load: (signal: AbortSignal) => getCollectionSlip(collectionId, signal),
});

// A payment in or out moves the customer's balance, the cash-up and the
// dashboard; a void of one undoes that.
const moneyChanges = () => [customersKeys.all, cashupKeys.all, reportsKeys.dashboard];

export const saveCustomerWrite = write(
  (a: { id: string | null; body: CustomerBody }) => (a.id === null ? createCustomer(a.body) : updateCustomer(a.id, a.body)),
  () => [customersKeys.all],
);
export const deactivateCustomerWrite = write(deactivateCustomer, () => [customersKeys.all]);
export const receivePaymentWrite = write(
  (a: { key: IdempotencyKeyHolder; customerId: string; body: CollectionBody }) => receivePayment(a.key, a.customerId, a.body),
  moneyChanges,
);
export const payBackWrite = write(
  (a: { key: IdempotencyKeyHolder; customerId: string; body: PayBackBody }) => payBack(a.key, a.customerId, a.body),
  moneyChanges,
);
export const voidCollectionWrite = (collectionId: string) => write((reason: string) => voidCollection(collectionId, reason), moneyChanges);
export const printCollectionSlipWrite = write(printCollectionSlip);
