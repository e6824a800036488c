// The stock screen and the catalogue import in a real browser against the
// real program: levels with their value, adjusting and counting, the
// movement history in pages, a cashier's view, and importing a CSV file
// after its check.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { DESKTOP, PHONE, Server, launchBrowser, screenshot } from "./harness.mjs";

const server = new Server();
let chrome;
let owner; // a request context signed in as the owner
let page; // the owner's page
const ids = {};

async function json(res, status) {
  const text = await res.text();
  assert.equal(res.status(), status, text);
  return JSON.parse(text);
}

async function signedInPage(userId, pin) {
  const ctx = await chrome.browser.newContext({ viewport: DESKTOP });
  await json(await ctx.request.post(server.url + "/api/auth/login", { data: { user_id: userId, pin } }), 200);
  return ctx.newPage();
}

const pieceUnit = (name, factor, price, isDefault = false) => ({
  name,
  factor_milli: factor * 1000,
  price_pesewas: price,
  is_default: isDefault,
});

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
  ids.cashier = (await json(await owner.post(server.url + "/api/users", { data: { name: "Kofi", role: "cashier", pin: "2468" } }), 201)).id;
  const eggs = await json(
    await owner.post(server.url + "/api/products", {
      data: {
        name: "Eggs",
        base_unit: "piece",
        variants: [
          {
            name: "",
            reorder_level_milli: 10000,
            units: [pieceUnit("piece", 1, 200, true), pieceUnit("Half-dozen", 6, 1100)],
            opening: { qty_milli: 30000, cost_pesewas_per_base: 150 },
          },
        ],
      },
    }),
    201,
  );
  ids.eggs = eggs.variants[0].id;
  const soap = await json(
    await owner.post(server.url + "/api/products", {
      data: {
        name: "Key Soap",
        base_unit: "piece",
        variants: [{ name: "", units: [pieceUnit("piece", 1, 350, true)], opening: { qty_milli: 1000, cost_pesewas_per_base: 200 } }],
      },
    }),
    201,
  );
  ids.soap = soap.variants[0].id;
  // Fifty more movements after the opening: 51 in all.
  for (let i = 0; i < 50; i++) {
    await json(
      await owner.post(server.url + "/api/stock/adjustments", {
        data: { variant_id: ids.soap, kind: "add", qty_milli: 1000, reason: `delivery ${i + 1}` },
      }),
      201,
    );
  }
  const tiles = await json(await owner.get(server.url + "/api/auth/users"), 200);
  page = await signedInPage(tiles.find((t) => t.role === "owner").id, "482913");
});

after(async () => {
  await chrome?.close();
  await server.dispose();
});

const table = () => page.getByRole("table", { name: "Stock" });
const row = (name) => table().getByRole("row", { name: new RegExp(name) });
const dialog = () => page.getByRole("dialog", { name: /^Adjust / });

test("a stock count of 12 in a unit of 6 previews 72 and stores it", async () => {
  await page.goto(server.url + "/stock");
  await row("Eggs").waitFor();
  assert.match(await row("Eggs").textContent(), /GH₵ 45\.00/, "value at cost: 30 pieces at GH₵ 1.50");
  await screenshot(page, "stock-desktop");
  await row("Eggs").getByRole("button", { name: "Adjust" }).click();
  await dialog().getByLabel("Stock count").check();
  await dialog().getByLabel("Unit").selectOption({ label: "Half-dozen" });
  await dialog().getByLabel("Quantity").fill("12");
  await dialog().getByText("New on hand: 72 pieces").waitFor();
  await dialog().getByLabel("Remove").check();
  await dialog().getByText("New on hand: -42 pieces").waitFor();
  await dialog().getByLabel("Stock count").check();
  await dialog().getByLabel("Reason").fill("Shelf count");
  await dialog().getByRole("button", { name: "Save adjustment" }).click();
  await dialog().waitFor({ state: "detached" });
  const stored = await json(await owner.get(server.url + "/api/products/" + (await eggsProductId())), 200);
  assert.equal(stored.variants[0].on_hand_milli, 72000);
  // The table was asked again: the value at cost is now 72 at GH₵ 1.50.
  await row("Eggs").getByText("108.00").first().waitFor();
});

async function eggsProductId() {
  const report = await json(await owner.get(server.url + "/api/stock"), 200);
  return report.rows.find((r) => r.variant_id === ids.eggs).product_id;
}

test("removing more than is on hand shows the server's message inside the dialog, which stays open", async () => {
  await page.goto(server.url + "/stock");
  await row("Eggs").getByRole("button", { name: "Adjust" }).click();
  await dialog().getByLabel("Remove").check();
  await dialog().getByLabel("Unit").selectOption({ label: "piece" });
  await dialog().getByLabel("Quantity").fill("100");
  await dialog().getByLabel("Reason").fill("Broken tray");
  await dialog().getByRole("button", { name: "Save adjustment" }).click();
  await dialog().getByRole("alert").filter({ hasText: "Not enough stock. Only 72 pieces left." }).waitFor();
  await screenshot(page, "stock-adjust-refused");
  await dialog().getByRole("button", { name: "Cancel" }).click();
  await dialog().waitFor({ state: "detached" });
});

test("51 movements show 50, then the last one after Load more", async () => {
  await page.goto(server.url + "/stock");
  await row("Key Soap").getByRole("button", { name: "History" }).click();
  const sheet = page.getByRole("dialog", { name: "History: Key Soap" });
  const movements = sheet.getByRole("table", { name: "Stock movements" });
  const shown = movements.locator("tbody tr").filter({ hasText: /delivery|Opening/ });
  await movements.getByText("delivery 50").waitFor();
  assert.equal(await shown.count(), 50);
  await sheet.getByRole("button", { name: "Load more" }).click();
  await movements.getByRole("cell", { name: "Opening" }).waitFor();
  assert.equal(await shown.count(), 51);
  assert.equal(await sheet.getByRole("button", { name: "Load more" }).count(), 0);
  await screenshot(page, "stock-history");
});

test("the route's filters: low=1 asks for low stock only, variant= keeps one row with the whole totals", async () => {
  // Soap is at 51 with no reorder level; Eggs reorder at 10 and hold 72.
  await owner.post(server.url + "/api/stock/adjustments", { data: { variant_id: ids.eggs, kind: "count", qty_milli: 8000, reason: "x" } });
  const asked = page.waitForRequest(
    (r) => new URL(r.url()).pathname === "/api/stock" && new URL(r.url()).searchParams.get("low_only") === "1",
  );
  await page.goto(server.url + "/stock?low=1");
  await asked;
  assert.equal(await page.getByRole("button", { name: "Running low" }).getAttribute("aria-pressed"), "true");
  await row("Eggs").getByText("Low stock").waitFor();
  assert.equal(await row("Key Soap").count(), 0);

  await page.goto(server.url + "/stock?variant=" + ids.eggs);
  await row("Eggs").waitFor();
  assert.equal(await row("Key Soap").count(), 0);
  const report = await json(await owner.get(server.url + "/api/stock"), 200);
  const totals = await table()
    .getByRole("row", { name: /Totals/ })
    .textContent();
  assert.ok(totals.includes((report.totals.value_at_price_pesewas / 100).toFixed(2)), totals);
});

test("a cashier sees levels but no value at cost, no actions and no Receive stock", async () => {
  const cashier = await signedInPage(ids.cashier, "2468");
  await cashier.goto(server.url + "/stock");
  const t = cashier.getByRole("table", { name: "Stock" });
  await t.getByRole("row", { name: /Eggs/ }).waitFor();
  assert.equal(await t.getByRole("columnheader", { name: "Value at cost" }).count(), 0);
  assert.equal(await t.getByRole("columnheader", { name: "Actions" }).count(), 0);
  assert.equal(await t.getByRole("button").count(), 0);
  assert.equal(await cashier.getByRole("link", { name: "Receive stock" }).count(), 0);
  assert.equal(await cashier.getByRole("button", { name: "Rebuild from ledger" }).count(), 0);
  await cashier.setViewportSize(PHONE);
  await screenshot(cashier, "stock-cashier-phone");
  await cashier.context().close();
});

// ---- the catalogue import

const HEADER = "product,variant,category,base_unit,sku,unit,factor,price,default,opening_qty,opening_cost,reorder_level,aliases\r\n";

async function chooseFile(name, buffer) {
  await page.getByLabel("CSV file").setInputFiles({ name, mimeType: "text/csv", buffer });
}

test("a bad CSV shows its row problems and Import stays disabled", async () => {
  await page.goto(server.url + "/import");
  await page.getByRole("heading", { name: "Import catalogue" }).waitFor();
  assert.equal(await page.getByRole("link", { name: "Download template" }).getAttribute("href"), "/api/import/template.csv");
  await chooseFile("bad.csv", Buffer.from(HEADER + "Milo,,Drinks,piece,,piece,abc,5.00,yes,,,,\r\nEggs,,,piece,,piece,1,2.00,yes,,,,\r\n"));
  const problems = page.getByRole("table", { name: "Problems found" });
  await problems.waitFor();
  const text = await problems.textContent();
  assert.match(text, /factor/);
  assert.ok((await problems.getByRole("row").count()) >= 3, "a problem for each bad row");
  assert.equal(await page.getByRole("button", { name: "Import", exact: true }).isDisabled(), true);
  await page.getByText("Fix the problems above first.").waitFor();
  await screenshot(page, "import-problems");
});

test("a Windows-1252 file is refused before it is sent", async () => {
  await page.goto(server.url + "/import");
  const sent = [];
  page.on("request", (r) => new URL(r.url()).pathname === "/api/import/catalogue" && sent.push(r));
  // "Café" as a spreadsheet's plain CSV export writes it: é is the one byte 0xE9.
  await chooseFile(
    "latin.csv",
    Buffer.concat([Buffer.from(HEADER + "Caf"), Buffer.from([0xe9]), Buffer.from(",,,piece,,piece,1,5.00,yes,,,,\r\n")]),
  );
  await page.getByRole("alert").filter({ hasText: "Save the file as CSV UTF-8 and choose it again." }).waitFor();
  assert.equal(sent.length, 0);
});

test("a file under the size limit whose request would be over the server's is refused as too big", async () => {
  await page.goto(server.url + "/import");
  const sent = [];
  page.on("request", (r) => new URL(r.url()).pathname === "/api/import/catalogue" && sent.push(r));
  const quotes = Buffer.from('"a",\r\n'.repeat(150_000));
  assert.ok(quotes.length <= 900 * 1024);
  await chooseFile("quotes.csv", quotes);
  await page.getByRole("alert").filter({ hasText: "This file is too big." }).waitFor();
  assert.equal(sent.length, 0);
});

test("a clean CSV is checked, imported, and its products appear in the list", async () => {
  await page.goto(server.url + "/import");
  await chooseFile(
    "clean.csv",
    Buffer.from(
      HEADER +
        "Milo Tin,,Drinks,piece,,piece,1,25.00,yes,10,18.00,,\r\nMilo Tin,,Drinks,piece,,carton,12,290.00,,,,,\r\nCafé Latte,,Drinks,piece,,piece,1,9.00,yes,,,,\r\n",
    ),
  );
  await page.getByText("2 products, 2 variants, 3 units, 1 with opening stock").waitFor();
  await screenshot(page, "import-checked");
  await page.getByRole("button", { name: "Import", exact: true }).click();
  await page.waitForURL("**/products");
  const list = page.getByRole("table", { name: "Products" });
  await list.getByRole("link", { name: "Milo Tin" }).waitFor();
  await list.getByRole("link", { name: "Café Latte" }).waitFor();
});
