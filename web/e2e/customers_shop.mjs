// The shop of the customer screens' browser tests (customers.test.mjs,
// customers_accounts.test.mjs): imported by a test file, it starts the real
// program and the browser before the file's tests and sets up the shop,
// its staff and a product through the API. Each file runs in a process of
// its own, so each has its own server and shop.
import { randomUUID } from "node:crypto";
import { after, before } from "node:test";
import { Server, json, launchBrowser } from "./harness.mjs";

export const WIDE = { width: 1366, height: 768 };
export const server = new Server();
export let chrome;
export const users = {};
export const pins = { owner: "482913", manager: "1357", kofi: "2468", abena: "3579" };
export let milk;
export let api; // request contexts signed in, by user

export async function signedIn(who) {
  const ctx = await chrome.browser.newContext({ viewport: WIDE });
  await json(await ctx.request.post(server.url + "/api/auth/login", { data: { user_id: users[who], pin: pins[who] } }), 200);
  return ctx;
}

export const post = async (who, path, data, status = 201, key = randomUUID()) =>
  json(await api[who].request.post(server.url + "/api" + path, { headers: { "Idempotency-Key": key }, data }), status);
export const get = async (path) => json(await api.owner.request.get(server.url + "/api" + path), 200);

// A customer who may buy on credit without limit.
export const customer = (name, phone = "") => post("owner", "/customers", { name, phone, no_limit: true });

// `qty` tins of milk (GH₵ 10.00 each) on the customer's credit.
export const creditSale = (customerId, qty, who = "kofi") =>
  post(who, "/sales", {
    lines: [{ variant_id: milk.variant, sell_unit_id: milk.unit, qty_milli: qty * 1000, line_discount_pesewas: 0 }],
    cart_discount_pesewas: 0,
    payments: [{ method: "credit", amount_pesewas: qty * 1000, momo_ref: "" }],
    cash_tendered_pesewas: 0,
    expected_total_pesewas: qty * 1000,
    customer_id: customerId,
  });

export const collect = (who, customerId, amount, allocations = []) =>
  post(who, `/customers/${customerId}/payments`, { method: "cash", amount_pesewas: amount, momo_ref: "", allocations });

export const payments = async (customerId) =>
  (await get(`/customers/${customerId}/statement`)).entries.filter((e) => e.kind === "payment" || e.kind === "payment_voided");

before(async () => {
  await server.start();
  chrome = await launchBrowser();
  const ownerCtx = await chrome.browser.newContext();
  const owner = await json(
    await ownerCtx.request.post(server.url + "/api/setup", {
      data: { shop_name: "Ama's Corner", shop_phone: "024 000 0000", owner_name: "Ama", owner_pin: pins.owner },
    }),
    201,
  );
  users.owner = owner.id;
  for (const [who, name, role] of [
    ["manager", "Efua", "manager"],
    ["kofi", "Kofi", "cashier"],
    ["abena", "Abena", "cashier"],
  ]) {
    users[who] = (await json(await ownerCtx.request.post(server.url + "/api/users", { data: { name, role, pin: pins[who] } }), 201)).id;
  }
  await ownerCtx.close();
  api = {};
  for (const who of Object.keys(pins)) api[who] = await signedIn(who);
  const made = await post("owner", "/products", {
    name: "Milk tin",
    base_unit: "piece",
    variants: [
      {
        name: "",
        units: [{ name: "piece", factor_milli: 1000, price_pesewas: 1000, is_default: true }],
        opening: { qty_milli: 1_000_000, cost_pesewas_per_base: 500 },
      },
    ],
  });
  milk = { variant: made.variants[0].id, unit: made.variants[0].units[0].id };
});

after(async () => {
  await chrome?.close();
  await server.dispose();
});

// A page signed in as `who` on `path`, its clock `daysAhead` on.
export async function pageAt(who, path, { daysAhead = 0, viewport = WIDE } = {}) {
  const ctx = await signedIn(who);
  const page = await ctx.newPage();
  await page.setViewportSize(viewport);
  if (daysAhead) await page.clock.setFixedTime(new Date(Date.now() + daysAhead * 86_400_000));
  await page.goto(server.url + path);
  return page;
}

export async function account(who, c, options) {
  const page = await pageAt(who, `/customers/${c.id}`, options);
  await page.getByRole("heading", { name: c.name, level: 1 }).waitFor();
  return page;
}

// Every POST of a payment the page sends, with its key and body.
export function watchPayments(page) {
  const sent = [];
  page.on("request", (r) => {
    if (r.method() === "POST" && /\/api\/customers\/[^/]+\/payments$/.test(r.url()))
      sent.push({ key: r.headers()["idempotency-key"], body: r.postDataJSON() });
  });
  return sent;
}

export const statementRow = (page, ref) => page.getByRole("table", { name: "Statement" }).getByRole("row").filter({ hasText: ref });

export const customerOf = (id) => get(`/customers/${id}`);
