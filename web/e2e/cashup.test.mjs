// The cash-up screen in a real browser against the real program: a changed
// float and the note it needs, the note counter, an expense recorded while
// the page was open, and the owner's reopen.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, test } from "node:test";
import { DESKTOP, PHONE, Server, launchBrowser, screenshot, shownDate } from "./harness.mjs";

const server = new Server();
let chrome;
let owner; // a request context signed in as the owner
const users = {};
const pins = { owner: "482913", manager: "1357", kofi: "2468" };
let today;
let category;

async function json(res, status) {
  const text = await res.text();
  assert.equal(res.status(), status, text);
  return JSON.parse(text);
}

before(async () => {
  await server.start();
  chrome = await launchBrowser();
  owner = (await chrome.browser.newContext()).request;
  const made = await json(
    await owner.post(server.url + "/api/setup", {
      data: { shop_name: "Ama's Corner", shop_phone: "024 000 0000", owner_name: "Ama", owner_pin: pins.owner },
    }),
    201,
  );
  users.owner = made.id;
  users.manager = (
    await json(await owner.post(server.url + "/api/users", { data: { name: "Efua", role: "manager", pin: pins.manager } }), 201)
  ).id;
  users.kofi = (
    await json(await owner.post(server.url + "/api/users", { data: { name: "Kofi", role: "cashier", pin: pins.kofi } }), 201)
  ).id;
  category = (await json(await owner.post(server.url + "/api/expense-categories", { data: { name: "Taxi fares" } }), 201)).id;
  today = (await json(await owner.get(server.url + "/api/cashups/today"), 200)).business_date;
  // Yesterday's count leaves GH₵ 100.00 in the drawer: today's opening float.
  const [y, m, d] = today.split("-").map(Number);
  const yesterday = new Date(Date.UTC(y, m - 1, d - 1)).toISOString().slice(0, 10);
  await json(
    await owner.post(server.url + `/api/cashups/${yesterday}/close`, {
      data: { opening_float_pesewas: 0, counted_cash_pesewas: 10000, counted_momo_pesewas: 0, note: "Float for the week" },
    }),
    200,
  );
});

after(async () => {
  await chrome?.close();
  await server.dispose();
});

async function cashupPage(who) {
  const ctx = await chrome.browser.newContext({ viewport: DESKTOP });
  await json(await ctx.request.post(server.url + "/api/auth/login", { data: { user_id: users[who], pin: pins[who] } }), 200);
  const page = await ctx.newPage();
  await page.goto(server.url + "/cashup");
  await page.getByLabel("Opening float").waitFor();
  return page;
}

const expectedCash = async (page) =>
  (await page.getByRole("table", { name: "Cash-up breakdown" }).locator("[data-expected] td").nth(1).innerText()).replace(/\s+/g, " ");

test("a cashier counts with the note counter but may not change the float or the date, and sees no history", async () => {
  const page = await cashupPage("kofi");
  assert.equal(await page.getByLabel("Opening float").inputValue(), "100.00");
  assert.equal(await page.getByLabel("Opening float").getAttribute("readonly"), "");
  await page.getByText("Set by the last count. A manager can change it.").waitFor();
  assert.equal(await page.getByLabel("Date").isDisabled(), true);
  assert.equal(await page.getByRole("heading", { name: "History" }).count(), 0);

  await page.getByRole("button", { name: "Count notes" }).click();
  const use = page.getByRole("button", { name: "Use this total" });
  assert.equal(await use.isDisabled(), true);
  await page.getByLabel("How many GH₵ 50").fill("3");
  await page.getByLabel("How many 20p").fill("4x");
  assert.equal(await page.getByLabel("How many 20p").inputValue(), "4");
  await page.getByRole("group", { name: "Note counter" }).getByText("150.80").waitFor();
  await page.setViewportSize(PHONE);
  await screenshot(page, "cashup-counter-phone");
  await page.setViewportSize(DESKTOP);
  await use.click();
  assert.equal(await page.getByLabel("Counted cash").inputValue(), "150.80");
  await page.getByRole("group", { name: "Note counter" }).waitFor({ state: "detached" });
  await page.context().close();
});

test("a raised float adds to the expected cash and needs a note; an expense recorded meanwhile shows in the confirmation; the owner reopens", async () => {
  const page = await cashupPage("owner");
  assert.match(await expectedCash(page), /GH₵ 100\.00/);
  await page.getByLabel("Opening float").fill("120.00");
  assert.match(await expectedCash(page), /GH₵ 120\.00/);
  await page.getByText("Explain why the opening float changed from GH₵ 100.00.").waitFor();
  await page.getByLabel("Counted cash").fill("110");
  await page.getByLabel("Counted MoMo").fill("0");
  const close = page.getByRole("button", { name: "Close cash-up" });
  assert.equal(await close.isDisabled(), true);
  await page.getByLabel("Note (required)").fill("Topped up the float");
  assert.equal(await close.isEnabled(), true);
  await screenshot(page, "cashup-open");

  // GH₵ 10.00 leaves the drawer for transport after the page loaded.
  await json(
    await owner.post(server.url + "/api/expenses", {
      headers: { "Idempotency-Key": randomUUID() },
      data: { category_id: category, method: "cash", amount_pesewas: 1000 },
    }),
    201,
  );
  await close.click();
  const confirm = page.getByRole("dialog", { name: `Close ${await shownDate(page, today)}?` });
  await confirm.getByText("Cash: counted GH₵ 110.00, expected GH₵ 110.00.").waitFor();
  await confirm.getByText("MoMo: counted GH₵ 0.00, expected GH₵ 0.00.").waitFor();
  await confirm.getByRole("button", { name: "Close cash-up" }).click();
  await page.getByText("Cash-up closed").waitFor();
  await page.getByText("Closed by Ama").waitFor();
  await page.locator('[data-slot="stamp"]', { hasText: "Balanced" }).waitFor();
  const stored = await json(await owner.get(server.url + "/api/cashups/" + today), 200);
  assert.equal(stored.status, "closed");
  assert.equal(stored.counted_cash_pesewas, 11000);
  assert.equal(stored.variance_cash_pesewas, 0);
  await page
    .getByRole("table", { name: "Cash-up history" })
    .getByRole("row")
    .filter({ hasText: await shownDate(page, today) })
    .getByText("Balanced")
    .first()
    .waitFor();

  await page.getByRole("button", { name: "Reopen" }).click();
  const dialog = page.getByRole("dialog", { name: `Reopen ${await shownDate(page, today)}` });
  await dialog.getByLabel("Reason").fill("Counted a note twice");
  await dialog.getByRole("button", { name: "Reopen" }).click();
  await page.getByText("Cash-up reopened").waitFor();
  await page.getByText("Reopened by Ama. Close it again once the day is settled.").waitFor();
  assert.equal((await json(await owner.get(server.url + "/api/cashups/" + today), 200)).status, "reopened");
  await page.context().close();
});

test("a manager sees no reopen on a closed day and can look at another date", async () => {
  const page = await cashupPage("manager");
  const [y, m, d] = today.split("-").map(Number);
  const yesterday = new Date(Date.UTC(y, m - 1, d - 1)).toISOString().slice(0, 10);
  await page
    .getByRole("table", { name: "Cash-up history" })
    .getByRole("button", { name: await shownDate(page, yesterday) })
    .click();
  await page.getByText("Closed by Ama").waitFor();
  await page.getByText("Counted GH₵ 100.00").waitFor();
  assert.equal(await page.getByRole("button", { name: "Reopen" }).count(), 0);
  assert.equal(await page.getByLabel("Date").inputValue(), yesterday);
  await page.context().close();
});
