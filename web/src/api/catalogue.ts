// The catalogue: the till's list of what is sold (kept fresh with its
// ETag), and the products, categories, variants and sell units behind it.
// New products are made with their opening stock (inventory.ts).
import { queryOptions } from "@tanstack/react-query";
import { answerError } from "./errors";
import { apiRequest, fireUnauthorizedIfNoSession, queryString, sendFailure } from "./request";
import {
  CATALOGUE_URL,
  catalogueHeaders,
  itemsOf,
  parseJSON,
  parseSlice,
  sliceCuts,
  type FromWorker,
  type ToWorker,
} from "./catalogue_read";
import { rememberFacts } from "../search/search";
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
// 304 Not Modified. Read here on the page's thread; the till reads it in a
// worker where there is one (readCatalogue).
export async function fetchCatalogue(etag?: string | null, signal?: AbortSignal): Promise<CatalogueResult> {
  let res: Response;
  try {
    res = await fetch(CATALOGUE_URL, { credentials: "same-origin", headers: catalogueHeaders(etag), signal });
  } catch (e) {
    throw sendFailure(e, signal);
  }
  if (res.status === 304) return { unchanged: true };
  // Read as a blob first: its megabytes gather outside the page's thread,
  // where reading them as text takes the page a task per piece received.
  const text = await (await res.blob()).text();
  if (res.status < 200 || res.status > 299) throw failed(res.status, parseJSON(text));
  const items = (await itemsInSlices(text, signal)) ?? itemsOf(parseJSON(text));
  return { unchanged: false, items, etag: res.headers.get("ETag") };
}

function failed(status: number, body: unknown): Error {
  fireUnauthorizedIfNoSession(status, body);
  return answerError(status, body, false);
}

// Parsed a slice per task (sliceCuts).
async function itemsInSlices(text: string, signal?: AbortSignal): Promise<CatalogueItem[] | null> {
  const cuts = sliceCuts(text);
  if (cuts === null) return null;
  const items: CatalogueItem[] = [];
  for (let k = 0; k + 1 < cuts.length; k++) {
    if (k > 0) {
      await nextTask();
      signal?.throwIfAborted();
    }
    const slice = parseSlice(text, cuts[k], cuts[k + 1]);
    if (slice === null) return null;
    for (const item of slice) items.push(item);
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

// The catalogue read by a worker, when the browser runs one: the page only
// takes in the parsed items, a slice per task. The answer and its errors
// are those of fetchCatalogue. If the worker cannot run (its script did not
// load), this and every later read happen on the page.
export type WorkerLike = Pick<Worker, "postMessage" | "addEventListener">;

export class CatalogueReader {
  private worker: WorkerLike | null;
  private next = 1;
  private pending = new Map<number, { take: (m: FromWorker) => void; fallBack: () => void }>();

  constructor(worker: WorkerLike | null) {
    this.worker = worker;
    worker?.addEventListener("message", (e) => {
      const m = (e as MessageEvent<FromWorker>).data;
      this.pending.get(m.id)?.take(m);
    });
    worker?.addEventListener("error", () => {
      this.worker = null;
      for (const p of [...this.pending.values()]) p.fallBack();
    });
  }

  read(etag?: string | null, signal?: AbortSignal): Promise<CatalogueResult> {
    const worker = this.worker;
    if (worker === null) return fetchCatalogue(etag, signal);
    return new Promise((resolve, reject) => {
      if (signal?.aborted) return reject(signal.reason);
      const id = this.next++;
      const items: CatalogueItem[] = [];
      const end = () => {
        this.pending.delete(id);
        signal?.removeEventListener("abort", onAbort);
      };
      const onAbort = () => {
        end();
        worker.postMessage({ id, cancel: true } satisfies ToWorker);
        reject(signal?.reason);
      };
      signal?.addEventListener("abort", onAbort);
      this.pending.set(id, {
        take: (m) => {
          if (m.kind === "items") {
            for (const item of m.items) items.push(item);
            return;
          }
          if (m.kind === "reset") {
            items.length = 0;
            return;
          }
          end();
          if (m.kind === "unchanged") resolve({ unchanged: true });
          else if (m.kind === "failed") reject(failed(m.status, m.body));
          else if (m.kind === "unreachable") reject(sendFailure(new Error("catalogue not read"), signal));
          else if (items.length !== m.count) reject(sendFailure(new Error("catalogue slices lost"), signal));
          else {
            rememberFacts(items, m.facts);
            resolve({ unchanged: false, items, etag: m.etag });
          }
        },
        fallBack: () => {
          end();
          fetchCatalogue(etag, signal).then(resolve, reject);
        },
      });
      worker.postMessage({ id, etag: etag ?? null } satisfies ToWorker);
    });
  }
}

let reader: CatalogueReader | null = null;

function startWorker(): WorkerLike | null {
  if (typeof Worker === "undefined") return null;
  try {
    return new Worker(new URL("./catalogue.worker.ts", import.meta.url), { type: "module", name: "catalogue" });
  } catch {
    return null;
  }
}

// The till's reads of the catalogue, through one worker started at the
// first of them.
export function readCatalogue(etag?: string | null, signal?: AbortSignal): Promise<CatalogueResult> {
  reader ??= new CatalogueReader(startWorker());
  return reader.read(etag, signal);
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
      const r = await readCatalogue(kept?.etag, signal);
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
