// @vitest-environment jsdom
// The catalogue read through a worker: the worker's side (catalogueServer)
// and the page's (CatalogueReader) joined by a stand-in for the worker that
// passes each message as its own task, as a browser does.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { CatalogueReader, type WorkerLike } from "./catalogue";
import { catalogueServer, ITEMS_PER_SLICE, type FromWorker, type ToWorker } from "./catalogue_read";
import { connectionState } from "./connection";
import { UNAUTHORIZED_EVENT } from "./request";
import { categoriesOf, displayNamer, oneLine } from "../search/search";

type Answer = (init: RequestInit) => Promise<Response>;
let answer: Answer;
let asked: RequestInit[] = [];
const fetchStub = ((_url: string, init: RequestInit) => {
  asked.push(init);
  return answer(init);
}) as typeof fetch;

class FakeWorker implements WorkerLike {
  private listeners: Record<string, ((e: Event) => void)[]> = {};
  posted: FromWorker[] = [];
  private serve = catalogueServer((m) => {
    this.posted.push(m);
    setTimeout(() => this.fire("message", new MessageEvent("message", { data: structuredClone(m) })));
  }, fetchStub);
  postMessage(m: ToWorker) {
    setTimeout(() => this.serve(m));
  }
  addEventListener(type: string, f: (e: Event) => void) {
    (this.listeners[type] ??= []).push(f);
  }
  fire(type: string, e: Event) {
    for (const f of this.listeners[type] ?? []) f(e);
  }
}

const reply = (status: number, body: string | null, headers?: Record<string, string>) => () =>
  Promise.resolve(new Response(body, { status, headers }));

beforeEach(() => {
  asked = [];
  connectionState.reset();
});
afterEach(() => vi.unstubAllGlobals());

describe("the catalogue read in a worker", () => {
  test("304, the ETag sent, and items in slices put back in order", async () => {
    const worker = new FakeWorker();
    const reader = new CatalogueReader(worker);
    answer = reply(304, null);
    expect(await reader.read('"abc"')).toEqual({ unchanged: true });
    expect(asked[0].headers).toEqual({ "If-None-Match": '"abc"' });
    expect(asked[0].credentials).toBe("same-origin");

    const items = Array.from({ length: ITEMS_PER_SLICE * 2 + 7 }, (_, n) => ({ variant_id: `v${n}`, units: [] }));
    answer = reply(200, JSON.stringify({ items }), { ETag: '"e2"' });
    expect(await reader.read()).toEqual({ unchanged: false, items, etag: '"e2"' });
    expect(asked[1].headers).toEqual({});
    expect(worker.posted.filter((m) => m.kind === "items").length).toBe(3);

    answer = reply(200, "{}");
    expect(await reader.read()).toEqual({ unchanged: false, items: [], etag: null });
  });

  test("a big answer parsed in slices is the answer read whole; one cut short is no catalogue", async () => {
    const worker = new FakeWorker();
    const reader = new CatalogueReader(worker);
    const items = Array.from({ length: 3000 }, (_, n) => ({
      variant_id: `v${n}`,
      label: n % 7 === 0 ? `odd ,{"variant_id": ${n} \\` : `Item ${n} ${"x".repeat(n % 400)}`,
      units: [{ id: `u${n}`, name: "piece" }],
    }));
    const body = JSON.stringify({ items });
    for (const text of [body, body.replace('{"items":[', '{"items": [')]) {
      answer = reply(200, text);
      expect(await reader.read()).toEqual({ unchanged: false, items, etag: null });
    }
    worker.posted = [];
    answer = reply(200, body.slice(0, body.length - 1000) + "]}");
    expect(await reader.read()).toEqual({ unchanged: false, items: [], etag: null });
    expect(worker.posted.map((m) => m.kind)).toContain("reset");
  });

  test("the worker works out the categories and which variants are named, and the page takes them in", async () => {
    const worker = new FakeWorker();
    const reader = new CatalogueReader(worker);
    const items = [
      { variant_id: "a1", product_id: "a", product_name: "Rice", variant_name: "5 kg", category_name: "grains ", units: [] },
      { variant_id: "b1", product_id: "b", product_name: "Sugar", variant_name: "1 kg", category_name: "Baking", units: [] },
      { variant_id: "a2", product_id: "a", product_name: "Rice", variant_name: "25 kg", category_name: "Grains", units: [] },
    ];
    answer = reply(200, JSON.stringify({ items }));
    const read = await reader.read();
    if (read.unchanged) throw new Error("read as unchanged");
    expect(worker.posted.at(-1)).toMatchObject({ kind: "done", facts: { categories: ["Baking", "grains"], siblings: ["a"] } });
    expect(categoriesOf(read.items)).toEqual(["Baking", "grains"]);
    const name = displayNamer(read.items);
    expect(read.items.map((i) => oneLine(name(i)))).toEqual(["Rice · 5 kg", "Sugar", "Rice · 25 kg"]);
  });

  test("errors as on the page: no details, no_session fires unauthorized, no server marks unreachable", async () => {
    const reader = new CatalogueReader(new FakeWorker());
    const events: string[] = [];
    const onUnauthorized = () => events.push("unauthorized");
    window.addEventListener(UNAUTHORIZED_EVENT, onUnauthorized);
    answer = reply(401, '{"error":{"code":"no_session","message":"Please log in.","details":1}}');
    const err = await reader.read().catch((e) => e);
    window.removeEventListener(UNAUTHORIZED_EVENT, onUnauthorized);
    expect(err).toMatchObject({ status: 401, code: "no_session", message: "Please log in." });
    expect("details" in err).toBe(false);
    expect(events).toEqual(["unauthorized"]);
    expect(connectionState.get().unreachable).toBe(false);

    answer = () => Promise.reject(new TypeError("Failed to fetch"));
    await expect(reader.read()).rejects.toMatchObject({ status: 0, code: "network" });
    expect(connectionState.get().unreachable).toBe(true);
  });

  test("a read given up is aborted in the worker and sends nothing more", async () => {
    const worker = new FakeWorker();
    const reader = new CatalogueReader(worker);
    let aborted = false;
    answer = (init) =>
      new Promise((_, reject) =>
        init.signal?.addEventListener("abort", () => {
          aborted = true;
          reject(init.signal?.reason);
        }),
      );
    const stop = new AbortController();
    const read = reader.read(null, stop.signal);
    await vi.waitFor(() => expect(asked).toHaveLength(1));
    stop.abort(new DOMException("gone", "AbortError"));
    await expect(read).rejects.toMatchObject({ name: "AbortError" });
    await vi.waitFor(() => expect(aborted).toBe(true));
    expect(worker.posted).toEqual([]);
    expect(connectionState.get().unreachable).toBe(false);
  });

  test("a worker that cannot run leaves this read and the next to the page", async () => {
    const worker = new FakeWorker();
    const reader = new CatalogueReader(worker);
    worker.postMessage = () => {};
    const page: string[] = [];
    vi.stubGlobal("fetch", (url: string) => {
      page.push(url);
      return Promise.resolve(new Response('{"items":[{"variant_id":"v"}]}', { status: 200, headers: { ETag: '"p"' } }));
    });
    const read = reader.read();
    worker.fire("error", new Event("error"));
    expect(await read).toEqual({ unchanged: false, items: [{ variant_id: "v" }], etag: '"p"' });
    expect(await reader.read()).toMatchObject({ etag: '"p"' });
    expect(page).toEqual(["/api/pos/catalogue", "/api/pos/catalogue"]);
  });
});
