// The stock ledger: the stock list, opening stock, adjustments, a
// variant's movements and the rebuild of on-hand figures.
import { queryOptions } from "@tanstack/react-query";
import { apiRequest, queryString } from "./request";
import { catalogueKeys } from "./catalogue";
import type { AdjustmentBody, Movement, OpeningBody, RebuildResult, StockReport } from "./types";
import { write } from "./write";

const at = encodeURIComponent;

export interface StockFilter {
  q?: string;
  category_id?: string;
  low_only?: boolean;
}

export interface MovementsPage {
  before?: string;
  limit?: number;
}

export const stockKeys = {
  all: ["stock"] as const,
  list: (f: StockFilter) => ["stock", "list", f] as const,
  movements: (variantId: string, p: MovementsPage) => ["stock", "movements", variantId, p] as const,
};

export const listStock = (f: StockFilter = {}, signal?: AbortSignal) =>
  apiRequest<StockReport>(`/stock${queryString({ ...f })}`, { signal });
export const recordOpening = (body: OpeningBody) => apiRequest<Movement>("/stock/opening", { body });
export const adjustStock = (body: AdjustmentBody) => apiRequest<Movement>("/stock/adjustments", { body });
export const listMovements = (variantId: string, p: MovementsPage = {}, signal?: AbortSignal) =>
  apiRequest<Movement[]>(`/variants/${at(variantId)}/movements${queryString({ ...p })}`, { signal });
export const rebuildStock = () => apiRequest<RebuildResult>("/stock/rebuild", { method: "POST" });

export const stockQuery = (f: StockFilter = {}) =>
  queryOptions({ queryKey: stockKeys.list(f), queryFn: ({ signal }) => listStock(f, signal) });
export const movementsQuery = (variantId: string, p: MovementsPage = {}) =>
  queryOptions({ queryKey: stockKeys.movements(variantId, p), queryFn: ({ signal }) => listMovements(variantId, p, signal) });

// Stock moves show in the stock list and in the till's catalogue; the
// screens wait for the list asked again before saying it was done.
const stockChanges = () => [stockKeys.all, catalogueKeys.all];
export const recordOpeningWrite = write(recordOpening, stockChanges, { waits: true });
export const adjustStockWrite = write(adjustStock, stockChanges, { waits: true });
export const rebuildStockWrite = write((_: void) => rebuildStock(), stockChanges, { waits: true });
