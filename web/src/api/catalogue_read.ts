// Reading the till's catalogue off the page's thread. Its answer runs to
// tens of megabytes for a big shop, and receiving and parsing that on the
// page's own thread kept a slow computer from drawing or taking keys for
// seconds. A worker (catalogue.worker.ts) asks for it and parses it, and
// hands the items back a slice at a time, each slice its own task on the
// page; the page (catalogue.ts) puts them together. The worker also works
// out what the till needs of the whole catalogue before it can draw it
// (catalogueFacts), which the page would otherwise run through every item
// for.
//
// Only types and the search's pure rules come in here, so the worker stays
// small.
import { catalogueFacts, type CatalogueFacts } from "../search/search";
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
  // The items sent so far are void: the answer is read again whole.
  | { id: number; kind: "reset" }
  // Sent after the last slice: how many items there were in all, and what
  // the till works out from all of them.
  | { id: number; kind: "done"; etag: string | null; count: number; facts: CatalogueFacts };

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

// Tens of thousands of items take a slow computer seconds to parse, so an
// answer laid out as the server writes it is parsed some hundreds of items
// at a time. Every item begins with its "variant_id", and `,{"variant_id":`
// can stand only between items: inside a text a quote is always escaped.
// Gives where the slices begin (and one past the last), or null for any
// other layout, which is then read whole.
const HEAD = '{"items":[';
const NEXT = ',{"variant_id":';
const SLICE_CHARS = 256 << 10;

export function sliceCuts(text: string): number[] | null {
  if (!text.startsWith(HEAD + NEXT.slice(1)) || !text.endsWith("]}")) return null;
  const end = text.length - 2;
  const cuts = [HEAD.length];
  for (let from = HEAD.length; from < end;) {
    let cut = from + SLICE_CHARS >= end ? -1 : text.indexOf(NEXT, from + SLICE_CHARS);
    if (cut === -1) cut = end;
    cuts.push(cut + 1);
    from = cut + 1;
  }
  return cuts;
}

// The items between two cuts; null when they do not parse (then the
// answer is read whole, and one cut short is no catalogue at all).
export function parseSlice(text: string, from: number, to: number): CatalogueItem[] | null {
  try {
    return JSON.parse("[" + text.slice(from, to - 1) + "]") as CatalogueItem[];
  } catch {
    return null;
  }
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
    if (res.status < 200 || res.status > 299) {
      post({ id, kind: "failed", status: res.status, body: parseJSON(text) });
      return;
    }
    // Each slice goes out as soon as it is parsed, so the page takes in
    // the first while the worker parses the next.
    const all: CatalogueItem[] = [];
    const send = (items: CatalogueItem[]) => {
      for (let from = 0; from < items.length; from += ITEMS_PER_SLICE) {
        post({ id, kind: "items", items: items.slice(from, from + ITEMS_PER_SLICE) });
      }
      for (const item of items) all.push(item);
      count += items.length;
    };
    let count = 0;
    const cuts = sliceCuts(text);
    let whole = cuts === null;
    for (let k = 0; cuts !== null && k + 1 < cuts.length; k++) {
      const items = parseSlice(text, cuts[k], cuts[k + 1]);
      if (items === null) {
        if (count > 0) post({ id, kind: "reset" });
        count = 0;
        all.length = 0;
        whole = true;
        break;
      }
      send(items);
    }
    if (whole) send(itemsOf(parseJSON(text)));
    post({ id, kind: "done", etag: res.headers.get("ETag"), count, facts: catalogueFacts(all) });
  };
  return (m) => {
    if ("cancel" in m) {
      running.get(m.id)?.abort();
      running.delete(m.id);
      return;
    }
    const abort = new AbortController();
    running.set(m.id, abort);
    // Whatever goes wrong, the page hears of it rather than waiting on.
    void serve(m.id, m.etag, abort)
      .catch(() => running.get(m.id) === abort && post({ id: m.id, kind: "unreachable" }))
      .finally(() => {
        if (running.get(m.id) === abort) running.delete(m.id);
      });
  };
}
