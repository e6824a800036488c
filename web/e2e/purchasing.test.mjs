// Buying stock in a real browser against the real program: receiving a
// delivery with a payment, a receive retried after its answer was lost, a
// duplicate invoice, the purchase list, a supplier's account with a payment
// and its void, and what a cashier is kept from.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { PHONE, Server, json, launchBrowser, screenshot, signedInPage as signInPage } from "./harness.mjs";

const LAPTOP = { width: 1366, height: 768 };
const server = new Server();
let chrome;
let owner; // a request context signed in as the owner
const ids = {};

const signedInPage = (userId, pin, viewport = LAPTOP) => signInPage(chrome.browser, server.url, userId, pin, viewport);

const unit = (name, pieces, price, isDefault = false) => ({
  name,
  factor_milli: pieces * 1000,
  price_pesewas: price,
  is_default: isDefault,
});

async function onHand(variantId) {
  const stock = await json(await owner.get(server.url + "/api/stock"), 200);
  return stock.rows.find((r) => r.variant_id === variantId).on_hand_milli;
}

const purchaseCount = async () => (await json(await owner.get(server.url + "/api/purchases"), 200)).length;

// Watches the page's deliveries: each request's body and key.
function watchReceives(page) {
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
async function fillDelivery(page, invoice, lines) {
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

const receiveButton = (page) => page.getByRole("button", { name: "Receive stock", exact: true });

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

test("2 crates at 96.00 with part payment: the body, the stock, the status box and the purchase's detail", async () => {
  const page = await signedInPage(ids.owner, "482913");
  await page.goto(server.url + "/receive");
  await page.getByRole("heading", { name: "Receive stock" }).waitFor();
  const before = await onHand(ids.malta);
  const receives = watchReceives(page);
  await fillDelivery(page, "INV-100", [
    ["Malta", "crate", "2", ""],
    ["Kalypo", "piece", "1", "5"],
  ]);
  // With no cost typed, the crate costs the current average: 24 × 3.50.
  const cost = page.getByLabel("Cost per unit for Malta Guinness");
  assert.equal(await cost.getAttribute("placeholder"), "84.00");
  await page.getByText("using current average").waitFor();
  await cost.fill("96.00");
  const lines = page.getByRole("table", { name: "Items in this delivery" });
  await lines
    .getByRole("row", { name: /Malta Guinness/ })
    .getByText("GH₵ 192.00")
    .waitFor();
  await page.getByLabel("Paid some now").check();
  await page.getByLabel("Amount paid").fill("192.00");
  assert.match(await page.locator('[data-slot="receive-total"]').textContent(), /GH₵ 197\.00/);
  await screenshot(page, "receive-filled-laptop");
  // A done step takes the focus back to its section and shows as current.
  const steps = page.getByRole("navigation", { name: "Receive stock steps" });
  await steps.getByRole("button", { name: "Supplier (done)" }).click();
  assert.ok(await page.getByLabel("Supplier", { exact: true }).evaluate((el) => el === document.activeElement));
  assert.match(await steps.locator('[aria-current="step"]').textContent(), /Supplier/);
  await receiveButton(page).click();

  const status = page.locator('[data-slot="receive-status"]');
  await status.getByText("Stock received. GH₵ 5.00 owed to Kasapreko Ltd").waitFor();
  await status.locator(`[data-slot="stamp"]`).getByText("Received", { exact: true }).waitFor();
  assert.ok(await status.evaluate((el) => el === document.activeElement), "the status box takes the focus");
  receives.stop();
  assert.equal(receives.seen.length, 1);
  const body = receives.seen[0].body;
  assert.deepEqual(body.lines[0], { variant_id: ids.malta, sell_unit_id: ids.crate, qty_milli: 2000, unit_cost_pesewas: 9600 });
  assert.deepEqual(body.paid, { method: "cash", amount_pesewas: 19200, momo_ref: "", note: "" });
  assert.equal(body.invoice_no, "INV-100");
  assert.equal((await onHand(ids.malta)) - before, 48000, "48 bottles more on the shelf");
  // The form starts again; the status box stays until the next edit.
  assert.equal(await page.getByLabel("Invoice no").inputValue(), "");
  assert.equal(await page.getByRole("table", { name: "Items in this delivery" }).count(), 0);
  await screenshot(page, "receive-done-laptop");
  await page.getByLabel("Note").fill("x");
  await status.getByText("Stock received.").waitFor({ state: "detached" });

  await page.getByRole("link", { name: "Past purchases" }).click();
  await page.getByRole("button", { name: /^Open purchase from Kasapreko Ltd, / }).click();
  const sheet = page.getByRole("dialog", { name: "Purchase INV-100" });
  await sheet.getByText("2 crate × Malta Guinness @ GH₵ 96.00").waitFor();
  await sheet.getByText("received by Ama").waitFor();
  assert.match(await sheet.getByText("Paid now (Cash)").locator("..").textContent(), /GH₵ 192\.00/);
  await screenshot(page, "purchases-detail-laptop");
  await page.setViewportSize(PHONE);
  await screenshot(page, "purchases-detail-phone");
  await page.context().close();
});

test("the total adds up the priced lines while another waits for its cost, and saving waits for every line", async () => {
  // Sugar has never been received, so it has no average cost to fall back on.
  await json(
    await owner.post(server.url + "/api/products", {
      data: { name: "Sugar", base_unit: "piece", variants: [{ name: "", units: [unit("piece", 1, 500, true)] }] },
    }),
    201,
  );
  const page = await signedInPage(ids.owner, "482913");
  await page.goto(server.url + "/receive");
  await page.getByRole("heading", { name: "Receive stock" }).waitFor();
  await fillDelivery(page, "INV-TOTAL", [
    ["Kalypo", "piece", "2", "3.25"],
    ["Malta", "bottle", "6", "4"],
    ["Sugar", "piece", "1", ""],
  ]);
  const lines = page.getByRole("table", { name: "Items in this delivery" });
  await lines.getByText("Not priced yet").waitFor();
  const total = page.locator('[data-slot="receive-total"]');
  assert.match(await total.textContent(), /GH₵ 30\.50/);
  assert.ok(await receiveButton(page).isDisabled());
  await page.getByLabel("Cost per unit for Sugar", { exact: true }).fill("3.25");
  await lines.getByText("Not priced yet").waitFor({ state: "detached" });
  assert.match(await total.textContent(), /GH₵ 33\.75/);
  assert.ok(await receiveButton(page).isEnabled());
  await page.context().close();
});

test("a receive whose answer was lost is sent again under its key and recorded once", async () => {
  const page = await signedInPage(ids.owner, "482913");
  await page.goto(server.url + "/receive");
  await fillDelivery(page, "", [["Kalypo", "piece", "3", "4.50"]]);
  const before = await purchaseCount();
  const receives = watchReceives(page);
  // The server records the delivery; the page never sees the answer.
  let dropped = false;
  await page.route("**/api/purchases", async (route) => {
    if (dropped || route.request().method() !== "POST") return route.fallback();
    dropped = true;
    await route.fetch();
    await route.abort("connectionreset");
  });
  await receiveButton(page).click();
  await page.getByRole("alert").getByText("Could not reach Tavro. Is it running?").waitFor();
  await page.getByRole("alertdialog", { name: "Reconnecting" }).waitFor({ state: "detached" });
  assert.equal(await purchaseCount(), before + 1, "the first attempt went through");

  await receiveButton(page).click();
  await page.getByText(/^Stock received\. GH₵ [\d,.]+ owed to Kasapreko Ltd$/).waitFor();
  receives.stop();
  await page.unroute("**/api/purchases");
  assert.equal(receives.seen.length, 2);
  assert.equal(receives.seen[1].key, receives.seen[0].key);
  const replay = await receives.seen[1].req.response();
  assert.equal(replay.status(), 200);
  assert.equal(replay.headers()["idempotent-replay"], "true");
  assert.equal(await purchaseCount(), before + 1);
  await page.context().close();
});

test("a changed delivery sent under the key of one that went through is refused until recorded as new", async () => {
  const page = await signedInPage(ids.owner, "482913");
  await page.goto(server.url + "/receive");
  await fillDelivery(page, "", [["Kalypo", "piece", "2", "4.50"]]);
  const before = await purchaseCount();
  let dropped = false;
  await page.route("**/api/purchases", async (route) => {
    if (dropped || route.request().method() !== "POST") return route.fallback();
    dropped = true;
    await route.fetch();
    await route.abort("connectionreset");
  });
  await receiveButton(page).click();
  await page.getByRole("alert").getByText("Could not reach Tavro. Is it running?").waitFor();
  await page.getByRole("alertdialog", { name: "Reconnecting" }).waitFor({ state: "detached" });
  await page.unroute("**/api/purchases");
  // Not the same delivery any more: the server keeps the key for the first.
  await page.getByLabel("Quantity of Kalypo", { exact: true }).fill("3");
  await receiveButton(page).click();
  const notice = page
    .getByRole("alert")
    .filter({ hasText: "The earlier attempt went through. Check Purchases before recording this delivery again." });
  await notice.waitFor();
  assert.equal(await purchaseCount(), before + 1);
  await notice.getByRole("button", { name: "Record as a new purchase" }).click();
  await notice.waitFor({ state: "detached" });
  await receiveButton(page).click();
  await page.getByText(/^Stock received\. /).waitFor();
  assert.equal(await purchaseCount(), before + 2);
  await page.context().close();
});

test("a duplicate invoice is refused under the invoice field, and changing the invoice clears it", async () => {
  const page = await signedInPage(ids.manager, "1357", PHONE);
  await page.goto(server.url + "/receive");
  await fillDelivery(page, "inv-100", [["Kalypo", "piece", "1", "5"]]);
  const before = await purchaseCount();
  await receiveButton(page).click();
  const invoice = page.getByLabel("Invoice no");
  const message = "Invoice inv-100 from Kasapreko Ltd is already recorded.";
  await page.getByText(message).waitFor();
  assert.equal(await invoice.getAttribute("aria-invalid"), "true");
  const described = await invoice.getAttribute("aria-describedby");
  assert.equal(await page.locator(`[id="${described}"]`).textContent(), message);
  await invoice.scrollIntoViewIfNeeded();
  await screenshot(page, "receive-duplicate-phone");
  assert.equal(await purchaseCount(), before);
  await invoice.fill("INV-101");
  await page.getByText(message).waitFor({ state: "detached" });
  await page.context().close();
});

test("a supplier's account: paying the balance under a key stamps Paid up; voiding the payment puts it back", async () => {
  const page = await signedInPage(ids.owner, "482913");
  await page.goto(server.url + "/suppliers");
  const list = page.getByRole("table", { name: "Suppliers" });
  await list.getByRole("link", { name: "Kasapreko Ltd" }).waitFor();
  await screenshot(page, "suppliers-laptop");
  await page.setViewportSize(PHONE);
  await screenshot(page, "suppliers-phone");
  await page.setViewportSize(LAPTOP);
  await list.getByRole("link", { name: "Kasapreko Ltd" }).click();
  await page.getByRole("heading", { name: "Kasapreko Ltd" }).waitFor();
  const statement = page.getByRole("table", { name: "Statement" });
  await statement.getByRole("row", { name: /INV-100/ }).waitFor();
  const owed = await json(await owner.get(server.url + `/api/suppliers/${ids.supplier}`), 200);
  assert.ok(owed.balance_pesewas > 0);

  const paid = page.waitForRequest((r) => r.method() === "POST" && r.url().endsWith(`/api/suppliers/${ids.supplier}/payments`));
  await page.getByRole("button", { name: "Pay supplier" }).click();
  const pay = page.getByRole("dialog", { name: "Pay Kasapreko Ltd" });
  await pay.getByLabel("Amount").waitFor();
  await pay.getByRole("radio", { name: "MoMo" }).click();
  await pay.getByLabel("MoMo reference").fill("  77123  ");
  await screenshot(page, "pay-dialog-laptop");
  await pay.getByRole("button", { name: "Pay supplier" }).click();
  const sent = await paid;
  assert.match(sent.headers()["idempotency-key"], /^[0-9a-f-]{36}$/);
  assert.deepEqual(JSON.parse(sent.postData()), { method: "momo", amount_pesewas: owed.balance_pesewas, momo_ref: "77123", note: "" });
  await pay.waitFor({ state: "detached" });
  await page.locator('[data-slot="stamp"]').getByText("Paid up").waitFor();
  await page.getByText("Nothing owed").waitFor();
  const payment = statement.getByRole("row", { name: /77123/ });
  await payment.locator('[data-slot="payment-mark"][data-method="momo"]').waitFor();
  await screenshot(page, "supplier-account-laptop");
  await page.setViewportSize(PHONE);
  await screenshot(page, "supplier-account-phone");
  await page.setViewportSize(LAPTOP);

  await payment.getByRole("button", { name: "Void" }).click();
  const voiding = page.getByRole("dialog", { name: "Void payment" });
  await voiding.getByText(/goes back onto what you owe Kasapreko Ltd\./).waitFor();
  await voiding.getByLabel("Reason").fill("Paid the wrong number");
  await voiding.getByRole("button", { name: "Void payment" }).click();
  await voiding.waitFor({ state: "detached" });
  await statement
    .getByRole("row", { name: /Paid the wrong number/ })
    .getByText("Voided")
    .waitFor();
  await page.getByRole("button", { name: "Pay supplier" }).waitFor();
  assert.equal(await page.getByText("Paid up").count(), 0);
  assert.equal((await json(await owner.get(server.url + `/api/suppliers/${ids.supplier}`), 200)).balance_pesewas, owed.balance_pesewas);
  await page.context().close();
});

test("a new supplier: from the list it opens its account; from receiving it is chosen at once", async () => {
  const page = await signedInPage(ids.manager, "1357");
  await page.goto(server.url + "/suppliers");
  await page.getByRole("button", { name: "New supplier" }).click();
  const add = page.getByRole("dialog", { name: "New supplier" });
  const save = add.getByRole("button", { name: "Add supplier" });
  assert.ok(await save.isDisabled(), "no name, no supplier");
  await add.getByLabel("Name").fill("  Adwoa Farms ");
  await add.getByLabel("Phone").fill("024 555 0101");
  await save.click();
  await page.getByText("Adwoa Farms added").waitFor();
  await page.getByRole("heading", { name: "Adwoa Farms" }).waitFor();
  await page.getByText("Nothing on the account yet").waitFor();

  await page.goto(server.url + "/receive");
  await page.getByRole("button", { name: "Add supplier" }).click();
  const again = page.getByRole("dialog", { name: "New supplier" });
  await again.getByLabel("Name").fill("adwoa farms");
  await again.getByRole("button", { name: "Add supplier" }).click();
  await again.getByRole("alert").getByText("Another active supplier already has that name.").waitFor();
  await again.getByLabel("Name").fill("Abena Eggs");
  await again.getByRole("button", { name: "Add supplier" }).click();
  await again.waitFor({ state: "detached" });
  const supplier = page.getByLabel("Supplier", { exact: true });
  assert.equal(await supplier.locator("option:checked").textContent(), "Abena Eggs");
  assert.deepEqual(await supplier.locator("option").allTextContents(), ["Choose a supplier", "Abena Eggs", "Adwoa Farms", "Kasapreko Ltd"]);
  await page.context().close();
});

test("a cashier has no way to the supplier, purchase or receiving screens and asks for none of their data", async () => {
  const page = await signedInPage(ids.cashier, "2468");
  const asked = [];
  page.on("request", (req) => {
    const path = new URL(req.url()).pathname;
    if (path.startsWith("/api/suppliers") || path.startsWith("/api/purchases")) asked.push(path);
  });
  await page.goto(server.url + "/");
  await page.getByRole("heading", { name: "Welcome, Kofi" }).waitFor();
  for (const name of ["Suppliers", "Receive stock"]) assert.equal(await page.getByRole("link", { name, exact: true }).count(), 0, name);
  for (const path of ["/suppliers", `/suppliers/${ids.supplier}`, "/receive", "/purchases"]) {
    await page.goto(server.url + path);
    await page.getByRole("heading", { name: "Welcome, Kofi" }).waitFor();
    assert.equal(new URL(page.url()).pathname, "/", path);
  }
  assert.deepEqual(asked, []);
  await page.context().close();
});
