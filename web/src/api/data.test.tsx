// @vitest-environment jsdom
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import { tillCatalogueQuery } from "./catalogue";
import { customerQuery } from "./customers";
import { DataProvider, newQueryClient, setSessionLocked, useServerData } from "./data";

afterEach(() => {
  cleanup();
  setSessionLocked(false);
  vi.unstubAllGlobals();
});

// Answers the page's requests one by one, when the test says so.
function heldAnswers() {
  const waiting: { url: string; headers: Record<string, string>; signal?: AbortSignal | null; answer: (r: Response) => void }[] = [];
  vi.stubGlobal("fetch", (url: string, init: RequestInit = {}) => {
    return new Promise<Response>((resolve, reject) => {
      init.signal?.addEventListener("abort", () => reject(init.signal?.reason));
      waiting.push({ url, headers: { ...(init.headers as Record<string, string>) }, signal: init.signal, answer: resolve });
    });
  });
  return {
    waiting,
    next: async (url: string) => {
      await waitFor(() => expect(waiting.map((w) => w.url)).toContain(url));
      return waiting.splice(
        waiting.findIndex((w) => w.url === url),
        1,
      )[0];
    },
  };
}

const json = (body: unknown, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(body), { status: 200, headers: { "Content-Type": "application/json", ...headers } });

const customer = (id: string, name: string) => ({
  id,
  name,
  phone: "",
  credit_limit_pesewas: null,
  active: true,
  balance_pesewas: 0,
  aging: { d0_30: 0, d31_60: 0, d61_90: 0, d90_plus: 0 },
  last_payment_at: null,
  days_since_last_payment: null,
  created_at: "2026-01-01T00:00:00Z",
});

function CustomerName({ id }: { id: string }) {
  const q = useServerData(customerQuery(id));
  return <p>{q.data ? q.data.name : q.isPending ? "loading" : "failed"}</p>;
}

test("an answer for the key before is never shown under the current one", async () => {
  const server = heldAnswers();
  const client = newQueryClient();
  const view = render(
    <DataProvider locked={false} client={client}>
      <CustomerName id="c1" />
    </DataProvider>,
  );
  const first = await server.next("/api/customers/c1");
  view.rerender(
    <DataProvider locked={false} client={client}>
      <CustomerName id="c2" />
    </DataProvider>,
  );
  const second = await server.next("/api/customers/c2");
  // The earlier request is given up, so its answer can land nowhere.
  expect(first.signal?.aborted).toBe(true);
  await act(async () => first.answer(json(customer("c1", "Ama"))));
  expect(client.getQueryData(customerQuery("c1").queryKey)).toBeUndefined();
  expect(screen.getByText("loading")).toBeTruthy();
  await act(async () => second.answer(json(customer("c2", "Kofi"))));
  await screen.findByText("Kofi");
  expect(screen.queryByText("Ama")).toBeNull();
});

test("an answer that arrives after the session locked is dropped, and asked again after unlocking", async () => {
  const server = heldAnswers();
  const client = newQueryClient();
  const tree = (locked: boolean) => (
    <DataProvider locked={locked} client={client}>
      <CustomerName id="c1" />
    </DataProvider>
  );
  const view = render(tree(false));
  const before = await server.next("/api/customers/c1");
  act(() => setSessionLocked(true, client));
  view.rerender(tree(true));
  await act(async () => before.answer(json(customer("c1", "Ama"))));
  const key = customerQuery("c1").queryKey;
  await waitFor(() => expect(client.getQueryState(key)?.fetchStatus).toBe("idle"));
  expect(client.getQueryData(key)).toBeUndefined();
  expect(screen.queryByText("Ama")).toBeNull();
  expect(server.waiting).toHaveLength(0);

  act(() => setSessionLocked(false, client));
  view.rerender(tree(false));
  const after = await server.next("/api/customers/c1");
  await act(async () => after.answer(json(customer("c1", "Ama Serwaa"))));
  await screen.findByText("Ama Serwaa");
});

function Till({ seen }: { seen: unknown[] }) {
  const q = useServerData(tillCatalogueQuery());
  if (q.data) seen.push(q.data.items);
  return <p>{q.data ? `${q.data.items.length} items` : q.error ? q.error.message : "loading"}</p>;
}

test("the catalogue is asked again on focus with its ETag; 304 keeps the very same items", async () => {
  const server = heldAnswers();
  const seen: unknown[] = [];
  render(
    <DataProvider locked={false} client={newQueryClient()}>
      <Till seen={seen} />
    </DataProvider>,
  );
  const first = await server.next("/api/pos/catalogue");
  expect(first.headers["If-None-Match"]).toBeUndefined();
  const items = [{ variant_id: "v1", units: [] }];
  await act(async () => first.answer(json({ items }, { ETag: '"e1"' })));
  await screen.findByText("1 items");

  act(() => void window.dispatchEvent(new Event("focus")));
  const again = await server.next("/api/pos/catalogue");
  expect(again.headers["If-None-Match"]).toBe('"e1"');
  await act(async () => again.answer(new Response(null, { status: 304 })));
  await waitFor(() => expect(server.waiting).toHaveLength(0));
  expect(screen.getByText("1 items")).toBeTruthy();
  expect(new Set(seen).size).toBe(1);

  // A new answer replaces items and ETag; a failure keeps the items.
  act(() => void window.dispatchEvent(new Event("focus")));
  const changed = await server.next("/api/pos/catalogue");
  await act(async () => changed.answer(json({ items: [...items, { variant_id: "v2", units: [] }] }, { ETag: '"e2"' })));
  await screen.findByText("2 items");
  act(() => void window.dispatchEvent(new Event("focus")));
  const failed = await server.next("/api/pos/catalogue");
  expect(failed.headers["If-None-Match"]).toBe('"e2"');
  await act(async () => failed.answer(new Response(JSON.stringify({ error: { code: "x", message: "Down." } }), { status: 500 })));
  await waitFor(() => expect(server.waiting).toHaveLength(0));
  expect(screen.getByText("2 items")).toBeTruthy();
});
