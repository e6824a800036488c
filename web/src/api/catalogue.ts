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
  // Read as a blob first: its megabytes gather outside the page's thread,
  // where reading them as text takes the page a task per piece received.
  const text = await (await res.blob()).text();
  if (res.status < 200 || res.status > 299) {
    let body: unknown = null;
    try {
      body = JSON.parse(text);
    } catch {
      body = null;
    }
    fireUnauthorizedIfNoSession(res.status, body);
    throw answerError(res.status, body, false);
  }
  const items = (await itemsInSlices(text, signal)) ?? itemsOf(text);
  return { unchanged: false, items, etag: res.headers.get("ETag") };
}

function itemsOf(text: string): CatalogueItem[] {
  let body: unknown = null;
  try {
    body = JSON.parse(text);
  } catch {
    body = null;
  }
  return body !== null && typeof body === "object" && Array.isArray((body as { items?: unknown }).items)
    ? (body as { items: CatalogueItem[] }).items
    : [];
}

// Tens of thousands of items take a slow computer seconds to parse, long
// enough to miss a scanner's keys, so an answer laid out as the server
// writes it is parsed some hundreds of items at a time, each slice its own
// task. Every item begins with its "variant_id", and `,{"variant_id":` can
// stand only between items: inside a text a quote is always escaped. Gives
// null for any other layout, or a slice that does not parse, which is then
// read whole.
const HEAD = '{"items":[';
const NEXT = ',{"variant_id":';
const SLICE_CHARS = 256 << 10;

async function itemsInSlices(text: string, signal?: AbortSignal): Promise<CatalogueItem[] | null> {
  if (!text.startsWith(HEAD + NEXT.slice(1)) || !text.endsWith("]}")) return null;
  const end = text.length - 2;
  const items: CatalogueItem[] = [];
  let from = HEAD.length;
  while (from < end) {
    let cut = from + SLICE_CHARS >= end ? -1 : text.indexOf(NEXT, from + SLICE_CHARS);
    if (cut === -1) cut = end;
    let slice: unknown;
    try {
      slice = JSON.parse("[" + text.slice(from, cut) + "]");
    } catch {
      return null;
    }
    for (const item of slice as CatalogueItem[]) items.push(item);
    from = cut + 1;
    if (from < end) {
      await nextTask();
      signal?.throwIfAborted();
    }
  }
  return items;
}

function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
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
    // A new version is taken as it comes: comparing tens of thousands of
    // items with the last ones would cost more than it saves.
    structuralSharing: false,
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
