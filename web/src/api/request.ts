// The request function of the JSON API. Screens do not call it: they call
// the named functions of the area modules beside it (see README.md here),
// which are the only places that know the server's paths.
import { connectionState } from "./connection";
import { answerError, networkError } from "./errors";

export const SAVED_EVENT = "tavro:saved";
export const UNAUTHORIZED_EVENT = "tavro:unauthorized";

export interface RequestOptions {
  method?: string;
  body?: unknown;
  headers?: Record<string, string>;
  // Aborts the request; the call then fails with the signal's reason and
  // the connection state is left alone.
  signal?: AbortSignal;
  // Sent as it is instead of a JSON body (a file upload), as
  // application/octet-stream.
  raw?: Blob;
}

async function readJSON(res: Response): Promise<unknown> {
  try {
    return JSON.parse(await res.text());
  } catch {
    return null;
  }
}

// Requests that change nothing the user saves, so no "Saved" pill.
function savesNothing(path: string, body: unknown): boolean {
  const bare = path.split("?")[0];
  if (bare.startsWith("/auth/")) return true;
  if (bare.endsWith("/print") || bare.endsWith("/printer/test")) return true;
  if (bare === "/system/update/check" || bare === "/backup/restore/local") return true;
  if (bare === "/import/catalogue" && body !== null && typeof body === "object") {
    return (body as { dry_run?: unknown }).dry_run === true;
  }
  return false;
}

// A fetch that failed: given up by its caller, or the server out of reach.
export function sendFailure(e: unknown, signal: AbortSignal | undefined): unknown {
  if (signal?.aborted) return signal.reason ?? e;
  connectionState.markUnreachable();
  return networkError();
}

export function fireUnauthorizedIfNoSession(status: number, body: unknown) {
  if (status !== 401) return;
  const err = body !== null && typeof body === "object" ? (body as { error?: { code?: unknown } }).error : undefined;
  if (err && err.code === "no_session") window.dispatchEvent(new Event(UNAUTHORIZED_EVENT));
}

export async function apiRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  const method = options.method ?? (options.body === undefined && options.raw === undefined ? "GET" : "POST");
  const init: RequestInit = { method, credentials: "same-origin", signal: options.signal };
  if (options.raw !== undefined) {
    init.headers = { "Content-Type": "application/octet-stream", ...options.headers };
    init.body = options.raw;
  } else if (method !== "GET") {
    init.headers = { "Content-Type": "application/json", ...options.headers };
    init.body = JSON.stringify(options.body === undefined ? {} : options.body);
  } else if (options.headers) {
    init.headers = { ...options.headers };
  }

  let res: Response;
  try {
    res = await fetch("/api" + path, init);
  } catch (e) {
    throw sendFailure(e, options.signal);
  }
  if (res.status === 204) return undefined as T;
  const body = await readJSON(res);
  if (res.status < 200 || res.status > 299) {
    fireUnauthorizedIfNoSession(res.status, body);
    throw answerError(res.status, body, true);
  }
  // An upload stages a file to look at; nothing is saved yet.
  if (method !== "GET" && options.raw === undefined && !savesNothing(path, options.body)) window.dispatchEvent(new Event(SAVED_EVENT));
  return body as T;
}

// "?a=1&b=x" from an object; undefined, false and "" are left out, true is "1".
export function queryString(params: Record<string, string | number | boolean | undefined | null>): string {
  const parts: string[] = [];
  for (const [name, value] of Object.entries(params)) {
    if (value === undefined || value === false || value === "") continue;
    const text = value === true ? "1" : String(value);
    parts.push(encodeURIComponent(name) + "=" + encodeURIComponent(text));
  }
  return parts.length === 0 ? "" : "?" + parts.join("&");
}
