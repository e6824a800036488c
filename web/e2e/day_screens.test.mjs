// More of a shop's day on the screen, in a real browser against the real
// program: the tiles, file box, tables and dates the staff meet on the way
// (the shop: day_shop.mjs; every route on a phone and a laptop:
// day_routes_*.test.mjs; the rest of the day: day.test.mjs).
import assert from "node:assert/strict";
import { test } from "node:test";
import { json, screenshot } from "./harness.mjs";
import { LAPTOP, chrome, ids, localToday, ownerPage, server } from "./day_shop.mjs";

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
