// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { connectionState } from "./connection";
import { ApiError, errorText } from "./errors";
import { apiRequest, queryString, SAVED_EVENT, UNAUTHORIZED_EVENT } from "./request";
import { confirmRestore, stageUploadedRestore } from "./backup";
import { setSessionLocked } from "./data";
import { installUpdate, setLAN } from "./system";
import { fetchCatalogue } from "./catalogue";

let calls: { url: string; init: RequestInit }[] = [];
let answer: () => Response;
const events: string[] = [];
const onSaved = () => events.push("saved");
const onUnauthorized = () => events.push("unauthorized");

beforeEach(() => {
  calls = [];
  events.length = 0;
  connectionState.reset();
  answer = () => new Response(JSON.stringify({ ok: true }), { status: 200 });
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    return answer();
  });
  window.addEventListener(SAVED_EVENT, onSaved);
  window.addEventListener(UNAUTHORIZED_EVENT, onUnauthorized);
});

afterEach(() => {
  vi.unstubAllGlobals();
  window.removeEventListener(SAVED_EVENT, onSaved);
  window.removeEventListener(UNAUTHORIZED_EVENT, onUnauthorized);
});

const reply = (status: number, body: string | null, headers?: Record<string, string>) => () => new Response(body, { status, headers });

describe("apiRequest", () => {
  test("what is sent", async () => {
    await apiRequest("/products?q=a");
    await apiRequest("/auth/logout", { method: "POST" });
    await apiRequest("/units/1", { method: "PUT", body: { name: "x" }, headers: { "Content-Type": "text/x", "X-A": "1" } });
    await apiRequest("/customers", { body: { name: "Ama" } });
    expect(calls.map((c) => [c.url, c.init.method, c.init.headers, c.init.body, c.init.credentials])).toEqual([
      ["/api/products?q=a", "GET", undefined, undefined, "same-origin"],
      ["/api/auth/logout", "POST", { "Content-Type": "application/json" }, "{}", "same-origin"],
      ["/api/units/1", "PUT", { "Content-Type": "text/x", "X-A": "1" }, '{"name":"x"}', "same-origin"],
      ["/api/customers", "POST", { "Content-Type": "application/json" }, '{"name":"Ama"}', "same-origin"],
    ]);
  });

  test.each([
    ["/customers", "POST", {}, true],
    ["/units/1", "PUT", {}, true],
    ["/products", "GET", undefined, false],
    ["/auth/logout", "POST", {}, false],
    ["/auth/login", "POST", {}, false],
    ["/sales/7/print", "POST", {}, false],
    ["/printer/test", "POST", {}, false],
    ["/system/update/check", "POST", {}, false],
    ["/backup/restore/local", "POST", {}, false],
    ["/import/catalogue", "POST", { dry_run: true }, false],
    ["/import/catalogue", "POST", { dry_run: false }, true],
  ])("%s %s fires saved: %s", async (path, method, body, saved) => {
    await apiRequest(path, { method, body });
    expect(events).toEqual(saved ? ["saved"] : []);
  });

  test("a backup upload sends the file as it is, the key only when typed, and saves nothing", async () => {
    const file = new Blob(["bytes"]);
    await stageUploadedRestore(file, "", false);
    await stageUploadedRestore(file, "ABCD-EFGH", true);
    expect(calls.map((c) => [c.url, c.init.method, c.init.headers, c.init.body])).toEqual([
      ["/api/backup/restore/upload", "POST", { "Content-Type": "application/octet-stream", "X-Tavro-Upload": "1" }, file],
      [
        "/api/setup/restore/upload",
        "POST",
        { "Content-Type": "application/octet-stream", "X-Tavro-Upload": "1", "X-Tavro-Recovery-Key": "ABCD-EFGH" },
        file,
      ],
    ]);
    expect(events).toEqual([]);
  });

  test("answers", async () => {
    answer = reply(204, null);
    expect(await apiRequest("/auth/logout", { method: "POST" })).toBeUndefined();
    answer = reply(200, "not json");
    expect(await apiRequest("/x")).toBeNull();
  });

  test.each([
    [
      400,
      '{"error":{"code":"invalid_name","message":"Name must be 1 to 40 characters.","details":{"max":40}}}',
      "invalid_name",
      "Name must be 1 to 40 characters.",
      { max: 40 },
    ],
    [502, "<html>bad gateway</html>", "unknown", "Something went wrong.", undefined],
    [409, '{"error":{}}', "unknown", "Something went wrong.", undefined],
    [401, '{"error":{"code":"wrong_pin","message":"Wrong PIN."}}', "wrong_pin", "Wrong PIN.", undefined],
  ])("a %i answer is an ApiError", async (status, body, code, message, details) => {
    answer = reply(status, body);
    const err = (await apiRequest("/x").catch((e: unknown) => e)) as ApiError;
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({ name: "ApiError", status, code, message });
    expect(err.details).toEqual(details);
    expect("details" in err).toBe(details !== undefined);
    expect(events).toEqual([]);
    expect(connectionState.get().unreachable).toBe(false);
  });

  test("401 no_session fires unauthorized", async () => {
    answer = reply(401, '{"error":{"code":"no_session","message":"Please log in."}}');
    await expect(apiRequest("/auth/me")).rejects.toThrow("Please log in.");
    expect(events).toEqual(["unauthorized"]);
  });

  test("a failed send marks the connection unreachable", async () => {
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("Failed to fetch");
    });
    const err = await apiRequest("/x").catch((e) => e);
    expect(err).toMatchObject({ status: 0, code: "network", message: "Could not reach Tavro. Is it running?" });
    expect(connectionState.get()).toEqual({ unreachable: true, restarting: false, needsReload: false });
  });
});

test("errorText", () => {
  expect(errorText(new ApiError(400, "x", "Server says."))).toBe("Server says.");
  expect(errorText(new Error("internal detail"))).toBe("Something went wrong.");
  expect(errorText("nope", "Couldn't save.")).toBe("Couldn't save.");
});

test("queryString", () => {
  expect(queryString({ q: "a b", low: true, inactive: false, empty: "", none: undefined, n: 0 })).toBe("?q=a%20b&low=1&n=0");
  expect(queryString({ a: undefined, b: false })).toBe("");
});

describe("fetchCatalogue", () => {
  test("sends the ETag and sees 304", async () => {
    answer = reply(304, null);
    expect(await fetchCatalogue('"abc"')).toEqual({ unchanged: true });
    expect(calls[0].url).toBe("/api/pos/catalogue");
    expect(calls[0].init.headers).toEqual({ "If-None-Match": '"abc"' });
  });

  test("items and the new ETag; items default to none", async () => {
    answer = reply(200, '{"items":[{"variant_id":"v"}]}', { ETag: '"e1"' });
    expect(await fetchCatalogue()).toEqual({ unchanged: false, items: [{ variant_id: "v" }], etag: '"e1"' });
    expect(calls[0].init.headers).toEqual({});
    answer = reply(200, "{}");
    expect(await fetchCatalogue()).toMatchObject({ items: [] });
  });

  test("a big answer read in slices is the answer read whole", async () => {
    // Texts that hold what is looked for between items, escaped as JSON
    // escapes them, and enough items for many slices.
    const items = Array.from({ length: 4000 }, (_, n) => ({
      variant_id: `v${n}`,
      label: n % 7 === 0 ? `odd ,{"variant_id": ${n} \\` : `Item ${n} ${"x".repeat(n % 400)}`,
      aliases: n % 5 === 0 ? ['],{"variant_id":"fake"}'] : [],
      units: [{ id: `u${n}`, name: "piece" }],
    }));
    const body = JSON.stringify({ items });
    expect(body.length).toBeGreaterThan(3 * (256 << 10));
    // Another layout is read whole.
    for (const [text, sliced] of [
      [body, true],
      [body.replace('{"items":[', '{"items": ['), false],
    ] as const) {
      answer = reply(200, text, { ETag: '"big"' });
      const parse = vi.spyOn(JSON, "parse");
      expect(await fetchCatalogue()).toEqual({ unchanged: false, items, etag: '"big"' });
      const whole = parse.mock.calls.filter(([t]) => t.length >= text.length).length;
      expect([whole, parse.mock.calls.length > 3]).toEqual(sliced ? [0, true] : [1, false]);
      parse.mockRestore();
    }
    // A body cut short is not taken for a shorter catalogue.
    answer = reply(200, body.slice(0, body.length - 1000) + "]}");
    expect(await fetchCatalogue()).toMatchObject({ items: [] });
  });

  test("errors carry no details; no_session fires unauthorized", async () => {
    answer = reply(401, '{"error":{"code":"no_session","message":"Please log in.","details":1}}');
    const err = await fetchCatalogue().catch((e) => e);
    expect(err).toMatchObject({ status: 401, code: "no_session" });
    expect("details" in err).toBe(false);
    expect(events).toEqual(["unauthorized"]);
  });
});

describe("money-moving requests", () => {
  test("a retry after a failure the server may have acted on reuses the key", async () => {
    const { newKeyHolder, requestWithKey } = await import("./idempotency");
    const h = newKeyHolder();
    answer = reply(503, '{"error":{"code":"busy","message":"Busy."}}');
    await expect(requestWithKey(h, "/sales", { body: {} })).rejects.toThrow("Busy.");
    const first = (calls[0].init.headers as Record<string, string>)["Idempotency-Key"];
    expect(h.key).toBe(first);
    answer = reply(201, '{"id":"s1"}');
    expect(await requestWithKey(h, "/sales", { body: {} })).toEqual({ id: "s1" });
    expect((calls[1].init.headers as Record<string, string>)["Idempotency-Key"]).toBe(first);
    expect(h.key).toBeNull();

    answer = reply(400, '{"error":{"code":"invalid_discount","message":"No."}}');
    await expect(requestWithKey(h, "/sales", { body: {} })).rejects.toThrow("No.");
    expect(h.key).toBeNull();
  });
});

describe("actions that restart the server", () => {
  afterEach(() => setSessionLocked(false));

  // Whoever asked may be locked out or gone by the time the answer comes;
  // the page must still wait for the new start.
  test.each([
    ["a restore", () => confirmRestore(false, "st-1")],
    ["the wizard's restore", () => confirmRestore(true, "st-1")],
    ["an update", () => installUpdate()],
    ["the network mode", () => setLAN(true)],
  ])("%s answered with a restart marks the page restarting, also behind the lock", async (_, send) => {
    setSessionLocked(true);
    answer = reply(202, '{"restarting":true}');
    await send();
    expect(connectionState.get().restarting).toBe(true);
    connectionState.reset();
    answer = reply(200, '{"restarting":false}');
    await send();
    expect(connectionState.get().restarting).toBe(false);
  });
});
