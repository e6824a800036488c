import { describe, expect, test } from "vitest";
import { ApiError } from "./errors";
import { classifyFailure, failureDisplay, newKeyHolder, randomUUID, settleKey, takeKey } from "./idempotency";

const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe("keys", () => {
  test("randomUUID where the page has it", () => {
    expect(
      randomUUID({
        randomUUID: () => "from-the-browser",
        getRandomValues: () => {
          throw new Error("unused");
        },
      }),
    ).toBe("from-the-browser");
  });

  test("on a plain-HTTP page, a version-4 UUID from getRandomValues", () => {
    const plain = {
      getRandomValues: <T extends ArrayBufferView | null>(a: T) => crypto.getRandomValues(a as Uint8Array<ArrayBuffer>) as unknown as T,
    };
    const seen = new Set<string>();
    for (let i = 0; i < 50; i++) {
      const k = randomUUID(plain as Crypto);
      expect(k).toMatch(V4);
      seen.add(k);
    }
    expect(seen.size).toBe(50);
    const ones = { getRandomValues: <T>(a: T) => ((a as Uint8Array).fill(0xff), a) };
    expect(randomUUID(ones as unknown as Crypto)).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
  });

  test("a holder keeps its key until settled", () => {
    const h = newKeyHolder();
    const k = takeKey(h);
    expect(takeKey(h)).toBe(k);
    settleKey(h);
    expect(h.key).toBeNull();
    expect(takeKey(h)).not.toBe(k);
  });

  test.each([
    [new TypeError("x"), "retryable", true, "toast"],
    [new ApiError(0, "network", "m"), "retryable", true, "toast"],
    [new ApiError(401, "no_session", "m"), "retryable", true, "inline"],
    [new ApiError(408, "timeout", "m"), "retryable", true, "inline"],
    [new ApiError(429, "too_many", "m"), "retryable", true, "inline"],
    [new ApiError(500, "internal", "m"), "retryable", true, "toast"],
    [new ApiError(503, "busy", "m"), "retryable", true, "toast"],
    [new ApiError(400, "invalid_discount", "m"), "final", false, "inline"],
    [new ApiError(404, "variant_not_found", "m"), "final", false, "inline"],
    [new ApiError(409, "price_changed", "m"), "final", false, "inline"],
    [new ApiError(409, "idempotency_mismatch", "m"), "mismatch", true, "repeat-notice"],
  ])("%o is %s (key kept: %s, shown as %s)", (err, cls, kept, display) => {
    expect(classifyFailure(err)).toBe(cls);
    const h = newKeyHolder();
    takeKey(h);
    settleKey(h, err);
    expect(h.key !== null).toBe(kept);
    expect(failureDisplay(err)).toBe(display);
  });
});
