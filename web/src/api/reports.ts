// Reports and the dashboard. Every report but the dashboard is also a CSV
// download: the *CSVURL functions give the link for the browser.
import { queryOptions } from "@tanstack/react-query";
import { apiRequest, queryString } from "./request";
import type { Customer, Dashboard, ProfitReport, SalesReport, StockReport, Supplier, VoidRow } from "./types";

export interface ReportRange {
  from?: string;
  to?: string;
}

// Which table the sales report's CSV holds.
export type SalesView = "day" | "product" | "cashier" | "method";

export const reportsKeys = {
  all: ["reports"] as const,
  sales: (r: ReportRange) => ["reports", "sales", r] as const,
  profit: (r: ReportRange) => ["reports", "profit", r] as const,
  stock: (lowOnly: boolean) => ["reports", "stock", lowOnly] as const,
  debtors: ["reports", "debtors"] as const,
  creditors: ["reports", "creditors"] as const,
  voids: (r: ReportRange) => ["reports", "voids", r] as const,
  dashboard: ["reports", "dashboard"] as const,
};

export const getSalesReport = (r: ReportRange = {}, signal?: AbortSignal) =>
  apiRequest<SalesReport>(`/reports/sales${queryString({ ...r })}`, { signal });
export const getProfitReport = (r: ReportRange = {}, signal?: AbortSignal) =>
  apiRequest<ProfitReport>(`/reports/profit${queryString({ ...r })}`, { signal });
export const getStockReport = (lowOnly = false, signal?: AbortSignal) =>
  apiRequest<StockReport>(`/reports/stock${queryString({ low: lowOnly })}`, { signal });
export const listDebtors = (signal?: AbortSignal) => apiRequest<Customer[]>("/reports/debtors", { signal });
export const listCreditors = (signal?: AbortSignal) => apiRequest<Supplier[]>("/reports/creditors", { signal });
export const listVoids = (r: ReportRange = {}, signal?: AbortSignal) =>
  apiRequest<VoidRow[]>(`/reports/voids${queryString({ ...r })}`, { signal });
export const getDashboard = (signal?: AbortSignal) => apiRequest<Dashboard>("/dashboard", { signal });

const csv = (path: string, params: Record<string, string | boolean | undefined>) =>
  `/api${path}${queryString({ ...params, format: "csv" })}`;
export const salesReportCSVURL = (r: ReportRange, view: SalesView) => csv("/reports/sales", { ...r, view });
export const profitReportCSVURL = (r: ReportRange) => csv("/reports/profit", { ...r });
export const stockReportCSVURL = (lowOnly: boolean) => csv("/reports/stock", { low: lowOnly });
export const debtorsCSVURL = () => csv("/reports/debtors", {});
export const creditorsCSVURL = () => csv("/reports/creditors", {});
export const voidsCSVURL = (r: ReportRange) => csv("/reports/voids", { ...r });

export const salesReportQuery = (r: ReportRange = {}) =>
  queryOptions({ queryKey: reportsKeys.sales(r), queryFn: ({ signal }) => getSalesReport(r, signal) });
export const profitReportQuery = (r: ReportRange = {}) =>
  queryOptions({ queryKey: reportsKeys.profit(r), queryFn: ({ signal }) => getProfitReport(r, signal) });
export const stockReportQuery = (lowOnly = false) =>
  queryOptions({ queryKey: reportsKeys.stock(lowOnly), queryFn: ({ signal }) => getStockReport(lowOnly, signal) });
export const debtorsQuery = () => queryOptions({ queryKey: reportsKeys.debtors, queryFn: ({ signal }) => listDebtors(signal) });
export const creditorsQuery = () => queryOptions({ queryKey: reportsKeys.creditors, queryFn: ({ signal }) => listCreditors(signal) });
export const voidsQuery = (r: ReportRange = {}) =>
  queryOptions({ queryKey: reportsKeys.voids(r), queryFn: ({ signal }) => listVoids(r, signal) });
export const dashboardQuery = () => queryOptions({ queryKey: reportsKeys.dashboard, queryFn: ({ signal }) => getDashboard(signal) });
