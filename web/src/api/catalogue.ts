// The catalogue: the till's list of what is sold (kept fresh with its
// ETag), and the products, categories, variants and sell units behind it.
// New products are made with their opening stock (inventory.ts).
import { queryOptions } from "@tanstack/react-query";
import { answerError } from "./errors";
import { apiRequest, fireUnauthorizedIfNoSession, queryString, sendFailure } from "./request";
import type {
  CatalogueItem,
  CatalogueUnit,
  Category,
  NewUnit,
  NewVariant,
  Product,
  ProductUpdate,
  UnitUpdate,
  Variant,
  VariantUpdate,
} from "./types";

const at = encodeURIComponent;

export const CATALOGUE_POLL_MS = 60_000;

export interface ProductFilter {
  q?: string;
  category_id?: string;
  include_inactive?: boolean;
}

export const catalogueKeys = {
  all: ["catalogue"] as const,
  till: ["catalogue", "till"] as const,
  categories: (includeInactive: boolean) => ["catalogue", "categories", includeInactive] as const,
  products: (f: ProductFilter) => ["catalogue", "products", f] as const,
  product: (id: string) => ["catalogue", "product", id] as const,
};

export type CatalogueResult = { unchanged: true } | { unchanged: false; items: CatalogueItem[]; etag: string | null };

// The till's catalogue: the one GET outside apiRequest, since it must see
// 304 Not Modified.
export async function fetchCatalogue(etag?: string | null, signal?: AbortSignal): Promise<CatalogueResult> {
  const headers: Record<string, string> = {};
  if (etag) headers["If-None-Match"] = etag;
  let res: Response;
  try {
    res = await fetch("/api/pos/catalogue", { credentials: "same-origin", headers, signal });
  } catch (e) {
    throw sendFailure(e, signal);
  }
  if (res.status === 304) return { unchanged: true };
  let body: unknown = null;
  try {
    body = JSON.parse(await res.text());
  } catch {
    body = null;
  }
  if (res.status < 200 || res.status > 299) {
    fireUnauthorizedIfNoSession(res.status, body);
    throw answerError(res.status, body, false);
  }
  const items =
    body !== null && typeof body === "object" && Array.isArray((body as { items?: unknown }).items)
      ? (body as { items: CatalogueItem[] }).items
      : [];
  return { unchanged: false, items, etag: res.headers.get("ETag") };
}

export interface TillCatalogue {
  items: CatalogueItem[];
  etag: string | null;
}

// Asked at once, every minute and on focus, with the ETag of what is kept:
// an unchanged answer keeps the very same items (nothing redraws).
export const tillCatalogueQuery = () =>
  queryOptions({
    queryKey: catalogueKeys.till,
    queryFn: async ({ signal, client }): Promise<TillCatalogue> => {
      const kept = client.getQueryData<TillCatalogue>(catalogueKeys.till);
      const r = await fetchCatalogue(kept?.etag, signal);
      if (r.unchanged) return kept ?? { items: [], etag: null };
      return { items: r.items, etag: r.etag };
    },
    refetchInterval: CATALOGUE_POLL_MS,
  });

export const listCategories = (includeInactive = false, signal?: AbortSignal) =>
  apiRequest<Category[]>(`/categories${queryString({ include_inactive: includeInactive })}`, { signal });
export const createCategory = (name: string) => apiRequest<Category>("/categories", { body: { name } });
export const updateCategory = (id: string, body: { name: string; active: boolean }) =>
  apiRequest<Category>(`/categories/${at(id)}`, { method: "PUT", body });

export const listProducts = (f: ProductFilter = {}, signal?: AbortSignal) =>
  apiRequest<Product[]>(`/products${queryString({ ...f })}`, { signal });
export const getProduct = (id: string, signal?: AbortSignal) => apiRequest<Product>(`/products/${at(id)}`, { signal });
export const updateProduct = (id: string, body: ProductUpdate) => apiRequest<Product>(`/products/${at(id)}`, { method: "PUT", body });
export const addVariant = (productId: string, body: NewVariant) => apiRequest<Variant>(`/products/${at(productId)}/variants`, { body });
export const updateVariant = (id: string, body: VariantUpdate) => apiRequest<Variant>(`/variants/${at(id)}`, { method: "PUT", body });
export const addUnit = (variantId: string, body: NewUnit) => apiRequest<CatalogueUnit>(`/variants/${at(variantId)}/units`, { body });
export const copyUnits = (variantId: string, fromVariantId: string) =>
  apiRequest<CatalogueUnit[]>(`/variants/${at(variantId)}/units/copy`, { body: { from_variant_id: fromVariantId } });
export const updateUnit = (id: string, body: UnitUpdate) => apiRequest<CatalogueUnit>(`/units/${at(id)}`, { method: "PUT", body });

export const categoriesQuery = (includeInactive = false) =>
  queryOptions({
    queryKey: catalogueKeys.categories(includeInactive),
    queryFn: ({ signal }) => listCategories(includeInactive, signal),
  });
export const productsQuery = (f: ProductFilter = {}) =>
  queryOptions({ queryKey: catalogueKeys.products(f), queryFn: ({ signal }) => listProducts(f, signal) });
export const productQuery = (id: string) =>
  queryOptions({ queryKey: catalogueKeys.product(id), queryFn: ({ signal }) => getProduct(id, signal) });
