// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import type { QueryClient } from "@tanstack/react-query";
import { cashupKeys } from "./cashup";
import { customersKeys } from "./customers";
import { DataProvider, newQueryClient } from "./data";
import { expensesKeys } from "./expenses";
import { newKeyHolder, type IdempotencyKeyHolder } from "./idempotency";
import { reportsKeys } from "./reports";
import { createSaleWrite, salesKeys, voidSaleWrite } from "./sales";
import { stockKeys } from "./stock";
import type { NewSale } from "./types";
import { useServerWrite } from "./write";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

// The page's requests, each answered when the test says so.
function heldAnswers() {
  const waiting: { url: string; headers: Record<string, string>; answer: (r: Response) => void; fail: (e: Error) => void }[] = [];
  vi.stubGlobal("fetch", (url: string, init: RequestInit = {}) => {
    return new Promise<Response>((resolve, reject) => {
      waiting.push({ url, headers: { ...(init.headers as Record<string, string>) }, answer: resolve, fail: reject });
    });
  });
  return waiting;
}

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

function VoidButton({ id }: { id: string }) {
  const voiding = useServerWrite(voidSaleWrite(id));
  return (
    <>
      <button disabled={voiding.busy} onClick={() => void voiding.run("Wrong item").catch(() => undefined)}>
        Void
      </button>
      <p>{voiding.error ? voiding.error.message : ""}</p>
    </>
  );
}

test("a void is busy from the click, and then marks sales, stock, the customer, the cash-up and the dashboard as stale", async () => {
  const waiting = heldAnswers();
  const client = newQueryClient();
  const changed = [salesKeys.one("s1"), stockKeys.list({}), customersKeys.one("c1"), cashupKeys.today, reportsKeys.dashboard];
  const untouched = expensesKeys.categories(false);
  for (const key of [...changed, untouched]) client.setQueryData(key, {});
  render(
    <DataProvider locked={false} client={client}>
      <VoidButton id="s1" />
    </DataProvider>,
  );
  const button = screen.getByRole("button", { name: "Void" });
  fireEvent.click(button);
  expect(button).toHaveProperty("disabled", true);
  expect(waiting.map((w) => w.url)).toEqual(["/api/sales/s1/void"]);
  const stale = (c: QueryClient, key: readonly unknown[]) => c.getQueryState(key)?.isInvalidated;
  expect(changed.some((key) => stale(client, key))).toBe(false);

  await act(async () => waiting[0].answer(json({ id: "s1" })));
  await waitFor(() => expect(button).toHaveProperty("disabled", false));
  for (const key of changed) expect(stale(client, key), JSON.stringify(key)).toBe(true);
  expect(stale(client, untouched)).toBe(false);
});

test("a refused void shows its failure and changes nothing", async () => {
  const waiting = heldAnswers();
  const client = newQueryClient();
  client.setQueryData(salesKeys.one("s1"), {});
  render(
    <DataProvider locked={false} client={client}>
      <VoidButton id="s1" />
    </DataProvider>,
  );
  fireEvent.click(screen.getByRole("button", { name: "Void" }));
  await act(async () => waiting[0].answer(json({ error: { code: "already_voided", message: "That sale is already voided." } }, 409)));
  await screen.findByText("That sale is already voided.");
  expect(client.getQueryState(salesKeys.one("s1"))?.isInvalidated).toBe(false);
});

const sale: NewSale = { lines: [], cart_discount_pesewas: 0, payments: [], cash_tendered_pesewas: 0, expected_total_pesewas: 0 };

function Pay({ holder }: { holder: IdempotencyKeyHolder }) {
  const paying = useServerWrite(createSaleWrite);
  return <button onClick={() => void paying.run({ key: holder, body: sale }).catch(() => undefined)}>Pay</button>;
}

test("a sale retried after a lost answer goes under the same key; the next sale under a new one", async () => {
  const waiting = heldAnswers();
  const holder = newKeyHolder();
  render(
    <DataProvider locked={false} client={newQueryClient()}>
      <Pay holder={holder} />
    </DataProvider>,
  );
  const pay = screen.getByRole("button", { name: "Pay" });
  fireEvent.click(pay);
  const first = waiting[0].headers["Idempotency-Key"];
  expect(first).toMatch(/^[0-9a-f-]{36}$/);
  await act(async () => waiting[0].fail(new TypeError("Failed to fetch")));
  expect(holder.key).toBe(first);

  fireEvent.click(pay);
  expect(waiting[1].headers["Idempotency-Key"]).toBe(first);
  await act(async () => waiting[1].answer(json({ id: "s1" }, 201)));
  await waitFor(() => expect(holder.key).toBeNull());

  fireEvent.click(pay);
  expect(waiting[2].headers["Idempotency-Key"]).not.toBe(first);
});
