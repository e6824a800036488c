// The shop of the purchasing browser tests (purchasing.test.mjs,
// purchasing_deliveries.test.mjs): imported by a test file, it starts the
// real program and the browser before the file's tests and sets up the
// shop, its staff, two products and a supplier through the API. Each file
// runs in a process of its own, so each has its own server and shop.
import { after, before } from "node:test";
import { Server, json, launchBrowser, signedInPage as signInPage } from "./harness.mjs";

export const LAPTOP = { width: 1366, height: 768 };
export const server = new Server();
export let chrome;
export let owner; // a request context signed in as the owner
export const ids = {};

export const signedInPage = (userId, pin, viewport = LAPTOP) => signInPage(chrome.browser, server.url, userId, pin, viewport);

export const unit = (name, pieces, price, isDefault = false) => ({
  name,
  factor_milli: pieces * 1000,
  price_pesewas: price,
  is_default: isDefault,
});

export async function onHand(variantId) {
  const stock = await json(await owner.get(server.url + "/api/stock"), 200);
  return stock.rows.find((r) => r.variant_id === variantId).on_hand_milli;
}

export const purchaseCount = async () => (await json(await owner.get(server.url + "/api/purchases"), 200)).length;

// Watches the page's deliveries: each request's body and key.
export function watchReceives(page) {
  const seen = [];
  const on = (req) => {
    if (req.method() === "POST" && new URL(req.url()).pathname === "/api/purchases") {
      seen.push({ req, body: JSON.parse(req.postData()), key: req.headers()["idempotency-key"] });
    }
  };
  page.on("request", on);
  return { seen, stop: () => page.off("request", on) };
}

// Fills the delivery form: the supplier, an invoice and one line per
// [search text, unit, quantity, cost].
export async function fillDelivery(page, invoice, lines) {
  await page.getByLabel("Supplier", { exact: true }).selectOption({ label: "Kasapreko Ltd" });
  await page.getByLabel("Invoice no").fill(invoice);
  const search = page.getByRole("combobox", { name: "Search products" });
  for (const [text, unitName, qty, cost] of lines) {
    await search.fill(text);
    await page.getByRole("listbox", { name: "Matching products" }).getByRole("option").first().waitFor();
    await search.press("Enter");
    const label = text === "Malta" ? "Malta Guinness" : text;
    await page.getByLabel(`Unit for ${label}`, { exact: true }).last().selectOption({ label: unitName });
    await page.getByLabel(`Quantity of ${label}`, { exact: true }).last().fill(qty);
    await page.getByLabel(`Cost per unit for ${label}`, { exact: true }).last().fill(cost);
  }
}

export const receiveButton = (page) => page.getByRole("button", { name: "Receive stock", exact: true });

before(async () => {
  await server.start();
  chrome = await launchBrowser();
  owner = (await chrome.browser.newContext()).request;
  await json(
    await owner.post(server.url + "/api/setup", {
      data: { shop_name: "Ama's Corner", shop_phone: "024 000 0000", owner_name: "Ama", owner_pin: "482913" },
    }),
    201,
  );
  ids.manager = (await json(await owner.post(server.url + "/api/users", { data: { name: "Efua", role: "manager", pin: "1357" } }), 201)).id;
  ids.cashier = (await json(await owner.post(server.url + "/api/users", { data: { name: "Kofi", role: "cashier", pin: "2468" } }), 201)).id;
  const tiles = await json(await owner.get(server.url + "/api/auth/users"), 200);
  ids.owner = tiles.find((t) => t.role === "owner").id;
  // Malta by the bottle or the crate of 24, ten bottles on the shelf at 3.50.
  const malta = await json(
    await owner.post(server.url + "/api/products", {
      data: {
        name: "Malta Guinness",
        base_unit: "piece",
        variants: [
          {
            name: "",
            units: [unit("bottle", 1, 1000, true), unit("crate", 24, 22000)],
            opening: { qty_milli: 10000, cost_pesewas_per_base: 350 },
          },
        ],
      },
    }),
    201,
  );
  ids.malta = malta.variants[0].id;
  ids.crate = malta.variants[0].units.find((u) => u.name === "crate").id;
  await json(
    await owner.post(server.url + "/api/products", {
      data: { name: "Kalypo", base_unit: "piece", variants: [{ name: "", units: [unit("piece", 1, 300, true)] }] },
    }),
    201,
  );
  ids.supplier = (
    await json(await owner.post(server.url + "/api/suppliers", { data: { name: "Kasapreko Ltd", phone: "0302 000 000" } }), 201)
  ).id;
});

after(async () => {
  await chrome?.close();
  await server.dispose();
});
