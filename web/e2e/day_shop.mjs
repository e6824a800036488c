// The shop of a day's browser tests (day*.test.mjs):
// imported by a test file, it starts the real program and the browser
// before the file's tests and sets up the shop through the API. Each file
// runs in a process of its own, so each has its own server and shop.
import { randomUUID } from "node:crypto";
import { after, before } from "node:test";
import { Server, json, launchBrowser, shopWithStaff, signedInPage as signInPage } from "./harness.mjs";

export const LAPTOP = { width: 1366, height: 768 };
export const server = new Server();
export let chrome;
export let owner; // a request context signed in as the owner
export let ids;
export const made = {};

export const signedInPage = (userId, pin, viewport = LAPTOP) => signInPage(chrome.browser, server.url, userId, pin, viewport);
export const ownerPage = (viewport = LAPTOP) => signedInPage(ids.owner, "482913", viewport);

const piece = (price, isDefault = true) => ({ name: "piece", factor_milli: 1000, price_pesewas: price, is_default: isDefault });

async function product(name, units, stock = 50) {
  const p = await json(
    await owner.post(server.url + "/api/products", {
      data: { name, base_unit: "piece", variants: [{ name: "", units, opening: { qty_milli: stock * 1000, cost_pesewas_per_base: 100 } }] },
    }),
    201,
  );
  return p;
}

export const post = async (path, data, status = 201, headers = {}) =>
  json(await owner.post(server.url + path, { data, headers: { "Idempotency-Key": randomUUID(), ...headers } }), status);

before(async () => {
  await server.start();
  chrome = await launchBrowser();
  ({ api: owner, ids } = await shopWithStaff(chrome.browser, server, [
    ["Efua", "manager", "1357"],
    ["Kofi", "cashier", "2468"],
  ]));
  // Ten products, one of them sold by the piece or the pack of six.
  const names = ["Milo", "Sugar", "Rice", "Key Soap", "Milk tin", "Sardines", "Tomato paste", "Corned beef", "Biscuits", "Malta"];
  for (const [i, name] of names.entries()) {
    const units =
      i === 0 ? [piece(500), { name: "pack", factor_milli: 6000, price_pesewas: 2800, is_default: false }] : [piece(200 + i * 50)];
    const p = await product(name, units);
    if (i === 0) made.milo = p;
  }
  made.gas = (await product("Gas refill", [piece(71400)], 5)).variants[0];
  made.customer = await json(
    await owner.post(server.url + "/api/customers", { data: { name: "Yaw Mensah", phone: "0244 111 222", credit_limit_pesewas: 500 } }),
    201,
  );
  made.supplier = await json(
    await owner.post(server.url + "/api/suppliers", { data: { name: "Kasapreko Ltd", phone: "0302 000 000" } }),
    201,
  );
  made.category = await json(await owner.post(server.url + "/api/expense-categories", { data: { name: "Market trips" } }), 201);
  // The supplier is owed for a delivery, the shop took one sale, and Milo was counted.
  const milo = made.milo.variants[0];
  await post("/api/purchases", {
    supplier_id: made.supplier.id,
    invoice_no: "INV-1",
    purchase_date: await localToday(),
    note: "",
    lines: [{ variant_id: milo.id, sell_unit_id: milo.units[0].id, qty_milli: 12000, unit_cost_pesewas: 300 }],
  });
  await post("/api/sales", {
    lines: [{ variant_id: milo.id, sell_unit_id: milo.units[0].id, qty_milli: 2000, line_discount_pesewas: 0 }],
    cart_discount_pesewas: 0,
    payments: [{ method: "cash", amount_pesewas: 1000 }],
    expected_total_pesewas: 1000,
  });
  await json(
    await owner.post(server.url + "/api/stock/adjustments", {
      data: { variant_id: milo.id, kind: "damage", qty_milli: 1000, reason: "Tin dented on the shelf by a falling crate of Malta" },
    }),
    201,
  );
  await post("/api/expenses", { category_id: made.category.id, method: "cash", amount_pesewas: 1500, note: "Trotro" });
});

after(async () => {
  await chrome?.close();
  await server.dispose();
});

// Today as the server dates its records.
export async function localToday() {
  return (await json(await owner.get(server.url + "/api/cashups/today"), 200)).business_date;
}

export const cart = (page) => page.getByRole("list", { name: "Cart" });
