// Keys of money-moving requests: one holder per pending operation, so a
// retry of the same operation is recognised by the server as a repeat.
import { useEffect, useRef } from "react";
import { ApiError } from "./errors";
import { apiRequest, type RequestOptions } from "./request";
import { unsavedWork } from "./unsaved";

export interface IdempotencyKeyHolder {
  key: string | null;
}

export function newKeyHolder(): IdempotencyKeyHolder {
  return { key: null };
}

// A version-4 UUID. randomUUID exists only on secure pages; the shop's LAN
// address is plain HTTP, where getRandomValues is still there.
export function randomUUID(c: Pick<Crypto, "getRandomValues"> & { randomUUID?: () => string } = crypto): string {
  if (typeof c.randomUUID === "function") return c.randomUUID();
  const b = new Uint8Array(16);
  c.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// Empties the holder: the next attempt is a new operation, under a new key.
export function dropKey(holder: IdempotencyKeyHolder) {
  holder.key = null;
}

export function takeKey(holder: IdempotencyKeyHolder): string {
  if (holder.key === null) holder.key = randomUUID();
  return holder.key;
}

export type FailureClass = "retryable" | "mismatch" | "final";

export function classifyFailure(err: unknown): FailureClass {
  if (!(err instanceof ApiError)) return "retryable";
  if (err.code === "idempotency_mismatch") return "mismatch";
  const s = err.status;
  if (s === 0 || s === 401 || s === 408 || s === 429 || s >= 500) return "retryable";
  return "final";
}

// After an answer: success and final failures empty the holder; retryable
// failures and mismatches keep the key for the next attempt.
export function settleKey(holder: IdempotencyKeyHolder, err?: unknown): FailureClass | "ok" {
  if (err === undefined) {
    holder.key = null;
    return "ok";
  }
  const c = classifyFailure(err);
  if (c === "final") holder.key = null;
  return c;
}

// How a money form shows a failure.
export type FailureDisplay = "repeat-notice" | "inline" | "toast";

export function failureDisplay(err: unknown): FailureDisplay {
  if (err instanceof ApiError && err.code === "idempotency_mismatch") return "repeat-notice";
  if (err instanceof ApiError && err.status >= 1 && err.status <= 499) return "inline";
  return "toast";
}

export const REPEAT_NOTICE = "The earlier attempt went through.";

// Sends a money-moving request under the holder's key and settles the key
// by the answer.
export async function requestWithKey<T>(holder: IdempotencyKeyHolder, path: string, options: RequestOptions = {}): Promise<T> {
  const key = takeKey(holder);
  try {
    const answer = await apiRequest<T>(path, { ...options, headers: { ...options.headers, "Idempotency-Key": key } });
    settleKey(holder);
    return answer;
  } catch (err) {
    settleKey(holder, err);
    throw err;
  }
}

// For a screen with money forms: while any of its holders holds a key, a
// reload would lose work.
export function useUnsavedKeys(...holders: IdempotencyKeyHolder[]) {
  const ref = useRef(holders);
  useEffect(() => {
    ref.current = holders;
  });
  useEffect(() => unsavedWork.register(() => ref.current.some((h) => h.key !== null)), []);
}
