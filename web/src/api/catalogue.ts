// The point-of-sale catalogue poll: the one GET outside apiRequest, since it
// must see 304 Not Modified.
import { connectionState } from "./connection";
import { answerError, networkError } from "./errors";
import { fireUnauthorizedIfNoSession } from "./request";
import type { CatalogueItem } from "../money/types";

export type CatalogueResult = { unchanged: true } | { unchanged: false; items: CatalogueItem[]; etag: string | null };

export async function fetchCatalogue(etag?: string | null): Promise<CatalogueResult> {
  const headers: Record<string, string> = {};
  if (etag) headers["If-None-Match"] = etag;
  let res: Response;
  try {
    res = await fetch("/api/pos/catalogue", { credentials: "same-origin", headers });
  } catch {
    connectionState.markUnreachable();
    throw networkError();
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
      ? ((body as { items: CatalogueItem[] }).items)
      : [];
  return { unchanged: false, items, etag: res.headers.get("ETag") };
}
