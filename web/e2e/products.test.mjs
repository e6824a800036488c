// The catalogue screens in a real browser against the real program: the
// product list and the new-product form, the product editor, the stock
// screen and the catalogue import.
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

before(async () => {
  await server.start();
  chrome = await launchBrowser();
  const ownerCtx = await chrome.browser.newContext();
  owner = ownerCtx.request;
  await json(
    await owner.post(server.url + "/api/setup", {
      data: { shop_name: "Ama's Corner", shop_phone: "024 000 0000", owner_name: "Ama", owner_pin: "482913" },
    }),
    201,
  );
  const cashier = await json(await owner.post(server.url + "/api/users", { data: { name: "Kofi", role: "cashier", pin: "2468" } }), 201);
  ids.cashier = cashier.id;
  const tiles = await json(await owner.get(server.url + "/api/auth/users"), 200);
  page = await signedInPage(tiles.find((t) => t.role === "owner").id, "482913");
});

after(async () => {
  await chrome?.close();
  await server.dispose();
});

// The POST bodies the page sends to `path`.
function watchPosts(p, path) {
  const seen = [];
  const onRequest = (req) => {
    if (req.method() === "POST" && new URL(req.url()).pathname === path) seen.push(req.postDataJSON());
  };
  p.on("request", onRequest);
  return { seen, stop: () => p.off("request", onRequest) };
}

const unitField = (card, n, what) => card.getByLabel(new RegExp(`^(Variant \\d+ )?Unit ${n} ${what}$`));

test("an empty shop's list leads to the form; two variants with a crate of 12 are created with 2 crates opening", async () => {
  // The empty till points the owner to the products screen.
  await page.goto(server.url + "/pos");
  await page.getByRole("link", { name: "Products page" }).click();
  await page.waitForURL("**/products");
  await page.getByRole("heading", { name: "No products yet" }).waitFor();
  await page.getByRole("link", { name: "Add a product" }).click();
  await page.getByRole("heading", { name: "New product" }).waitFor();

  await page.getByLabel("Name", { exact: true }).fill("Malta Guinness");
  await page.getByLabel("Category", { exact: true }).selectOption({ label: "New category…" });
  await page.getByLabel("New category name").fill("Drinks");
  await page.getByRole("button", { name: "Add category" }).click();
  await page.getByLabel("New category name").waitFor({ state: "detached" });
  assert.equal(await page.getByLabel("Category", { exact: true }).locator("option:checked").textContent(), "Drinks");

  await page.getByRole("button", { name: "Add variant" }).click();
  // The focus goes to the first variant's name, now asked for.
  await page.waitForFunction(() => document.activeElement?.labels?.[0]?.textContent === "Variant 1 name");
  await page.keyboard.type("Bottle");
  await page.getByLabel("Variant 2 name").fill("Can");

  const first = page.locator("[data-variant-card='1']");
  const second = page.locator("[data-variant-card='2']");
  await unitField(first, 1, "price").fill("8.00");
  await first.getByRole("button", { name: "Add unit" }).click();
  await unitField(first, 2, "name").fill("Crate");
  await unitField(first, 2, "piece in one").fill("12");
  await unitField(first, 2, "price").fill("90");
  await first.getByLabel("Variant 1 Opening quantity").fill("2");
  await first.getByLabel("Variant 1 Cost per piece").fill("6");
  await first.getByText("24 pieces × GH₵ 6.00 = GH₵ 144.00 total").waitFor();
  await unitField(second, 1, "price").fill("7.50");
  await screenshot(page, "product-new-desktop");

  const posts = watchPosts(page, "/api/products");
  await page.getByRole("button", { name: "Save product" }).click();
  await page.waitForURL(/\/products\/(?!new$)[^/]+$/);
  posts.stop();
  const id = new URL(page.url()).pathname.split("/").pop();
  assert.notEqual(id, "new");
  ids.malta = id;
  assert.equal(posts.seen.length, 1);
  assert.equal(posts.seen[0].variants[1].opening, undefined, "no opening is sent where none was typed");
  await page.getByRole("heading", { name: "Malta Guinness" }).waitFor();
  await page.locator("[data-variant-id]").first().getByText("On hand: 24 pieces").waitFor();

  const stored = await json(await owner.get(server.url + "/api/products/" + id), 200);
  assert.deepEqual(
    stored.variants.map((v) => [v.name, v.on_hand_milli, v.units.map((u) => [u.name, u.factor_milli, u.price_pesewas, u.is_default])]),
    [
      [
        "Bottle",
        24000,
        [
          ["piece", 1000, 800, true],
          ["Crate", 12000, 9000, false],
        ],
      ],
      ["Can", 0, [["piece", 1000, 750, true]]],
    ],
  );
  assert.equal(stored.category_name, "Drinks");
});

test("half a piece as a factor shows the field's message and sends nothing; a removed second variant still needs the first's name", async () => {
  await page.goto(server.url + "/products/new");
  await page.getByLabel("Name", { exact: true }).fill("Sugar cube");
  const card = page.locator("[data-variant-card='1']");
  await unitField(card, 1, "piece in one").fill("0.5");
  await unitField(card, 1, "price").fill("1");
  await page.getByRole("button", { name: "Add variant" }).click();
  await page.getByRole("button", { name: "Remove variant" }).last().click();
  await page.getByRole("button", { name: "Remove variant" }).waitFor({ state: "detached" });

  const posts = watchPosts(page, "/api/products");
  await page.getByLabel("Name", { exact: true }).press("Enter");
  await page.getByRole("alert").filter({ hasText: "Some details need a look." }).waitFor();
  await card.getByText("Pieces must be whole numbers.").waitFor();
  await card.getByText("Name each variant.").waitFor();
  assert.equal(posts.seen.length, 0);
  posts.stop();
  await page.setViewportSize(PHONE);
  await screenshot(page, "product-new-phone");
  await page.setViewportSize(DESKTOP);
});

test("the list filters by search and shows the lowest price with from", async () => {
  await page.goto(server.url + "/products");
  const table = page.getByRole("table", { name: "Products" });
  const row = table.getByRole("row", { name: /Malta Guinness/ });
  await row.getByText("from GH₵ 7.50").waitFor();
  assert.match(await row.textContent(), /Drinks/);
  await page.getByLabel("Search").fill("nothing like it");
  await page.getByRole("heading", { name: "No products match that" }).waitFor();
  await page.getByLabel("Search").fill("malta");
  await row.waitFor();
  await screenshot(page, "products-desktop");
  await row.click();
  await page.waitForURL("**/products/" + ids.malta);
});

test("an unknown product id shows Product not found. with no Try again", async () => {
  await page.goto(server.url + "/products/no-such-product");
  await page.getByRole("heading", { name: "Product not found." }).waitFor();
  await page.getByRole("link", { name: "Back to products" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Try again" }).count(), 0);
});

test("the editor: saving a variant keeps unsaved product edits; units are added, made default, and opening stock is set", async () => {
  await page.goto(server.url + "/products/" + ids.malta);
  await page.getByRole("heading", { name: "Malta Guinness" }).waitFor();
  const can = page.locator("[data-variant-id]").nth(1);
  // The default unit has no Deactivate; the base unit cannot change.
  assert.equal(await can.getByRole("button", { name: "Deactivate", exact: true }).count(), 0);
  assert.equal(await page.getByLabel("Base unit").isDisabled(), true);

  await page.getByLabel("Name", { exact: true }).fill("Malta Guinness 33cl");
  await can.getByLabel("Variant 2 SKU").fill("MG-CAN");
  await can.getByRole("button", { name: "Save variant" }).click();
  // The toast comes once the product has been asked for again.
  await page.getByText("Variant saved").waitFor();
  assert.equal(await page.getByLabel("Name", { exact: true }).inputValue(), "Malta Guinness 33cl", "the typed name survives the reload");
  assert.equal(await page.getByRole("heading", { level: 1 }).textContent(), "Malta Guinness");

  await can.getByRole("button", { name: "New unit" }).click();
  await can.getByLabel("Variant 2 New unit name").fill("Six-pack");
  await can.getByLabel("Variant 2 New unit piece in one").fill("6");
  await can.getByLabel("Variant 2 New unit price").fill("42");
  await can.getByRole("button", { name: "Add unit" }).click();
  await can.getByLabel("Variant 2 Unit 2 name").waitFor();
  await can.getByRole("button", { name: "Make default" }).click();
  await can.getByRole("button", { name: "Deactivate", exact: true }).waitFor();

  await can.getByLabel("Variant 2 Opening quantity").fill("3");
  await can.getByLabel("Variant 2 Cost per piece").fill("5");
  await can.getByText("18 pieces × GH₵ 5.00 = GH₵ 90.00 total").waitFor();
  await can.getByRole("button", { name: "Set opening stock" }).click();
  await can.getByText("On hand: 18 pieces (avg cost GH₵ 5.00 per piece)").waitFor();
  await screenshot(page, "product-editor-desktop");

  const stored = await json(await owner.get(server.url + "/api/products/" + ids.malta), 200);
  assert.equal(stored.name, "Malta Guinness");
  assert.deepEqual(
    stored.variants[1].units.map((u) => [u.name, u.factor_milli, u.is_default]),
    [
      ["Six-pack", 6000, true],
      ["piece", 1000, false],
    ],
  );
  await page.getByRole("button", { name: "Save product" }).click();
  await page.getByRole("heading", { name: "Malta Guinness 33cl" }).waitFor();
});
