// More of a shop's day on the screen, in a real browser against the real
// program: every route on a phone and a laptop, and the dialogs, tiles,
// file box, tables and dates the staff meet on the way (the shop:
// day_shop.mjs; the rest of the day: day.test.mjs).
import assert from "node:assert/strict";
import { test } from "node:test";
import { PHONE, json, screenshot } from "./harness.mjs";
import { LAPTOP, chrome, ids, localToday, made, ownerPage, server } from "./day_shop.mjs";

// Every route the owner can open, with what shows once it has loaded.
function routes() {
  return [
    ["/", (p) => p.getByRole("heading", { name: "Welcome, Ama" })],
    ["/pos", (p) => p.getByRole("button", { name: /^Sugar, / })],
    ["/products", (p) => p.getByText("Corned beef").first()],
    ["/products/new", (p) => p.getByRole("heading", { name: "New product" })],
    [`/products/${made.milo.id}`, (p) => p.getByRole("heading", { name: "Milo", level: 1 })],
    ["/stock", (p) => p.getByRole("table", { name: "Stock" }).getByText("Corned beef")],
    ["/import", (p) => p.getByRole("heading", { name: "Import catalogue" })],
    ["/sales", (p) => p.getByRole("heading", { name: "Sales" })],
    ["/cashup", (p) => p.getByLabel("Counted cash")],
    ["/expenses", (p) => p.getByRole("table", { name: "Expenses" }).getByText("Trotro")],
    ["/reports", (p) => p.getByRole("heading", { name: "Reports", level: 1 })],
    ["/suppliers", (p) => p.getByText("Kasapreko Ltd").first()],
    [`/suppliers/${made.supplier.id}`, (p) => p.getByRole("button", { name: "Pay supplier" })],
    ["/receive", (p) => p.getByRole("heading", { name: "Receive stock" })],
    ["/purchases", (p) => p.getByText("Kasapreko Ltd").first()],
    ["/settings", (p) => p.getByRole("heading", { name: "Settings" })],
    ["/users", (p) => p.getByText("Efua").first()],
    ["/customers", (p) => p.getByRole("heading", { name: "Customers", level: 1 })],
    [`/customers/${made.customer.id}`, (p) => p.getByRole("heading", { name: "Yaw Mensah", level: 1 })],
  ];
}

// How far the page, or any box of it that scrolls sideways, reaches past the window.
const overflow = (page) =>
  page.evaluate(() => {
    const out = [];
    const w = document.documentElement.clientWidth;
    if (document.scrollingElement.scrollWidth > w) out.push(`page ${document.scrollingElement.scrollWidth}`);
    for (const el of document.querySelectorAll("main, body > div, #root > div")) {
      if (el.scrollWidth > el.clientWidth + 1) out.push(`${el.tagName.toLowerCase()} ${el.scrollWidth} > ${el.clientWidth}`);
    }
    return out;
  });

// The buttons of the open dialog that are not wholly inside the window.
const buttonsOffScreen = (page) =>
  page.evaluate(() => {
    const popup = [...document.querySelectorAll('[data-slot="dialog-content"], [data-slot="sheet-content"]')].at(-1);
    return [...popup.querySelectorAll("button")]
      .filter((b) => b.offsetParent !== null)
      .map((b) => [b.textContent.trim() || b.getAttribute("aria-label"), b.getBoundingClientRect()])
      .filter(([, r]) => r.left < 0 || r.right > window.innerWidth + 0.5)
      .map(([name, r]) => `${name} at ${Math.round(r.left)}..${Math.round(r.right)}`);
  });

test("no route the owner can open is wider than a phone or a laptop, and each dialog's buttons are on screen", async () => {
  const page = await ownerPage(PHONE);
  const wide = [];
  for (const [name, size] of [
    ["phone", PHONE],
    ["laptop", LAPTOP],
  ]) {
    await page.setViewportSize(size);
    for (const [path, ready] of routes()) {
      await page.goto(server.url + path);
      await ready(page).waitFor();
      const over = await overflow(page);
      if (over.length > 0) wide.push(`${name} ${path}: ${over.join(", ")}`);
      await screenshot(page, `route-${name}${path.replaceAll("/", "-").replace(/-[0-9a-f-]{36}$/, "-one") || "-home"}`);
    }
  }
  assert.deepEqual(wide, []);
  await page.setViewportSize(PHONE);

  const dialogs = [
    ["/expenses", "Add expense", "Add expense"],
    [`/suppliers/${made.supplier.id}`, "Pay supplier", /^Pay /],
    ["/stock", "Adjust", /^Adjust/],
  ];
  const off = [];
  for (const [path, opener, title] of dialogs) {
    await page.goto(server.url + path);
    await page.getByRole("button", { name: opener }).first().click();
    await page.getByRole("dialog", { name: title }).waitFor();
    const out = await buttonsOffScreen(page);
    if (out.length > 0) off.push(`${path} ${opener}: ${out.join(", ")}`);
    await screenshot(page, `dialog-phone-${opener.toLowerCase().replaceAll(" ", "-")}`);
  }
  assert.deepEqual(off, []);
  await page.context().close();
});

test("the sign-in tiles sit under the centred heading", async () => {
  const ctx = await chrome.browser.newContext({ viewport: LAPTOP });
  const page = await ctx.newPage();
  await page.goto(server.url + "/login");
  await page.getByRole("heading", { name: "Who is working?" }).waitFor();
  await page.getByRole("button", { name: /Kofi/ }).waitFor();
  const centres = await page.evaluate(() => {
    const mid = (r) => r.left + r.width / 2;
    const h = document.querySelector("h1").getBoundingClientRect();
    const tiles = [...document.querySelectorAll("main li")].map((li) => li.getBoundingClientRect());
    const left = Math.min(...tiles.map((r) => r.left));
    const right = Math.max(...tiles.map((r) => r.right));
    return [Math.round(mid(h)), Math.round((left + right) / 2)];
  });
  await screenshot(page, "login-laptop");
  assert.ok(Math.abs(centres[0] - centres[1]) <= 2, `heading centre ${centres[0]}, tiles centre ${centres[1]}`);
  await ctx.close();
});

test("the import screen names the checked file", async () => {
  const page = await ownerPage();
  await page.goto(server.url + "/import");
  await page.getByLabel("CSV file").setInputFiles({
    name: "shelf-march.csv",
    mimeType: "text/csv",
    buffer: Buffer.from("name,unit,price\n"),
  });
  await page.getByRole("heading", { name: "2. Check the rows" }).waitFor();
  await page.locator('[data-slot="file-name"]', { hasText: "shelf-march.csv" }).waitFor();
  assert.equal(await page.getByText("No file chosen").count(), 0);
  await page.context().close();
});

test("the stock history shows its Reason column whole on a laptop", async () => {
  const page = await ownerPage();
  await page.goto(server.url + "/stock");
  await page.getByRole("table", { name: "Stock" }).getByRole("row", { name: /Milo/ }).getByRole("button", { name: "History" }).click();
  const table = page.getByRole("table", { name: "Stock movements" });
  await table.getByText("Tin dented on the shelf").waitFor();
  await screenshot(page, "stock-history-laptop");
  const fit = await table.evaluate((t) => {
    const box = t.parentElement;
    const reason = [...t.querySelectorAll("th")].find((th) => th.textContent === "Reason").getBoundingClientRect();
    return [box.scrollWidth <= box.clientWidth, reason.right <= box.getBoundingClientRect().right + 0.5];
  });
  assert.deepEqual(fit, [true, true]);
  await page.context().close();
});

test("dates and moments are written in the browser's language, the same way on every screen", async () => {
  const ctx = await chrome.browser.newContext({ viewport: LAPTOP, locale: "en-GB" });
  await json(await ctx.request.post(server.url + "/api/auth/login", { data: { user_id: ids.owner, pin: "482913" } }), 200);
  const page = await ctx.newPage();
  const [y, m, d] = (await localToday()).split("-").map(Number);
  const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
  const day = `${d} ${months[m - 1]} ${y}`;
  const moment = new RegExp(`^${day}, \\d\\d:\\d\\d$`);

  await page.goto(server.url + "/expenses");
  const row = page.getByRole("table", { name: "Expenses" }).getByRole("row", { name: /Trotro/ });
  await row.waitFor();
  assert.equal(await row.getByRole("cell").first().textContent(), day);

  await page.goto(server.url + "/stock");
  await page.getByRole("table", { name: "Stock" }).getByRole("row", { name: /Milo/ }).getByRole("button", { name: "History" }).click();
  const when = page
    .getByRole("table", { name: "Stock movements" })
    .getByRole("row", { name: /Tin dented/ })
    .getByRole("cell")
    .first();
  assert.match(await when.textContent(), moment);

  await page.goto(server.url + "/purchases");
  await page.getByRole("button", { name: `Open purchase from Kasapreko Ltd, ${day}` }).waitFor();

  await page.goto(server.url + "/");
  await page.getByText(day, { exact: true }).waitFor();
  await ctx.close();
});
