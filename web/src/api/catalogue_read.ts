// Reading the till's catalogue off the page's thread. Its answer runs to
// tens of megabytes for a big shop, and receiving and parsing that on the
// page's own thread kept a slow computer from drawing or taking keys for
// seconds. A worker (catalogue.worker.ts) asks for it and parses it, and
// hands the items back a slice at a time, each slice its own task on the
// page; the page (catalogue.ts) puts them together.
//
// Only types come in here, so the worker stays small.
import type { CatalogueItem } from "./types";

// Items per message: taking a slice in costs the page a few milliseconds
// on a slow computer.
export const ITEMS_PER_SLICE = 500;

export type ToWorker = { id: number; etag: string | null } | { id: number; cancel: true };

export type FromWorker =
  | { id: number; kind: "unchanged" }
  // An answer other than 2xx or 304, with its body read as JSON (null when
  // it is not).
  | { id: number; kind: "failed"; status: number; body: unknown }
  // The server was not reached, or the answer broke off.
  | { id: number; kind: "unreachable" }
  | { id: number; kind: "items"; items: CatalogueItem[] }
  // Sent after the last slice: how many items there were in all.
  | { id: number; kind: "done"; etag: string | null; count: number };

export const CATALOGUE_URL = "/api/pos/catalogue";

export function catalogueHeaders(etag: string | null | undefined): Record<string, string> {
  return etag ? { "If-None-Match": etag } : {};
}

export function parseJSON(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// The items of an answer's body; none when it holds no list of them.
export function itemsOf(body: unknown): CatalogueItem[] {
  return body !== null && typeof body === "object" && Array.isArray((body as { items?: unknown }).items)
    ? (body as { items: CatalogueItem[] }).items
    : [];
}

// The worker's side: answers each request with its messages, in order.
// A cancelled request sends nothing more.
export function catalogueServer(post: (m: FromWorker) => void, fetchFn: typeof fetch = fetch): (m: ToWorker) => void {
  const running = new Map<number, AbortController>();
  const serve = async (id: number, etag: string | null, abort: AbortController) => {
    const live = () => running.get(id) === abort;
    let res: Response;
    let text: string;
    try {
      res = await fetchFn(CATALOGUE_URL, { credentials: "same-origin", headers: catalogueHeaders(etag), signal: abort.signal });
      if (res.status === 304) {
        if (live()) post({ id, kind: "unchanged" });
        return;
      }
      text = await res.text();
    } catch {
      if (live()) post({ id, kind: "unreachable" });
      return;
    }
    if (!live()) return;
    const body = parseJSON(text);
    text = "";
    if (res.status < 200 || res.status > 299) {
      post({ id, kind: "failed", status: res.status, body });
      return;
    }
    const items = itemsOf(body);
    for (let from = 0; from < items.length; from += ITEMS_PER_SLICE) {
      post({ id, kind: "items", items: items.slice(from, from + ITEMS_PER_SLICE) });
    }
    post({ id, kind: "done", etag: res.headers.get("ETag"), count: items.length });
  };
  return (m) => {
    if ("cancel" in m) {
      running.get(m.id)?.abort();
      running.delete(m.id);
      return;
    }
    const abort = new AbortController();
    running.set(m.id, abort);
    void serve(m.id, m.etag, abort).finally(() => {
      if (running.get(m.id) === abort) running.delete(m.id);
    });
  };
}
