// The back-office screens in a real browser against the real program: the
// dashboard for each role, expenses, and the reports.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, test } from "node:test";
import { DESKTOP, PHONE, Server, json, launchBrowser, screenshot, signedInPage as signInPage } from "./harness.mjs";

const server = new Server();
let chrome;
let owner; // a request context signed in as the owner
const ids = {};

const signedInPage = (userId, pin, viewport = DESKTOP) => signInPage(chrome.browser, server.url, userId, pin, viewport);

const piece = (price) => ({ name: "piece", factor_milli: 1000, price_pesewas: price, is_default: true });

async function product(name, variants) {
  return json(await owner.post(server.url + "/api/products", { data: { name, base_unit: "piece", variants } }), 201);
}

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
  // Seven low variants, one of them at 0; and rice, well stocked.
  const sizes = ["A", "B", "C", "D", "E", "F", "G"];
  await product(
    "Milo",
    sizes.map((s, i) => ({
      name: s,
      reorder_level_milli: 10000,
      units: [piece(500)],
      ...(i === 0 ? {} : { opening: { qty_milli: 2000, cost_pesewas_per_base: 300 } }),
    })),
  );
  const rice = await product("Rice", [{ name: "", units: [piece(2500)], opening: { qty_milli: 50000, cost_pesewas_per_base: 2000 } }]);
  ids.rice = rice.variants[0].id;
  ids.riceUnit = rice.variants[0].units[0].id;
  const customer = await json(
    await owner.post(server.url + "/api/customers", { data: { name: "Yaw Mensah", phone: "0244 111 222", credit_limit_pesewas: 100000 } }),
    201,
  );
  // One sale, all on credit: 2 bags of rice at GH₵ 25.00.
  await json(
    await owner.post(server.url + "/api/sales", {
      headers: { "Idempotency-Key": randomUUID() },
      data: {
        lines: [{ variant_id: ids.rice, sell_unit_id: ids.riceUnit, qty_milli: 2000, line_discount_pesewas: 0 }],
        cart_discount_pesewas: 0,
        payments: [{ method: "credit", amount_pesewas: 5000 }],
        expected_total_pesewas: 5000,
        customer_id: customer.id,
      },
    }),
    201,
  );
});

after(async () => {
  await chrome?.close();
  await server.dispose();
});

test("the owner's dashboard counts a credit-only sale and lists five of seven low items", async () => {
  const page = await signedInPage(ids.owner, "482913");
  await page.goto(server.url + "/");
  await page.getByRole("heading", { name: "Welcome, Ama" }).waitFor();
  await page.getByText("Today you sold GH₵ 50.00 in 1 sale.").waitFor();
  const credit = page.getByRole("list", { name: "Today's sales by payment" }).getByRole("listitem").filter({ hasText: "Credit" });
  assert.match(await credit.textContent(), /GH₵ 50\.00/);
  // Rice sold at 25.00 and cost 20.00: 10.00 profit on two.
  await page.getByText(/This month's profit so far: GH₵ 10\.00/).waitFor();
  const debtors = page.getByRole("link", { name: /Customers owe you/ });
  assert.match(await debtors.textContent(), /1 person.*GH₵ 50\.00/);
  await page.getByText("7 items to reorder").waitFor();
  const low = page.getByRole("list", { name: "Low stock items" });
  await low.waitFor();
  assert.equal(await low.getByRole("listitem").count(), 6, "five rows and the line for the rest");
  await low.getByText("and 2 more").waitFor();
  assert.match(await low.getByRole("listitem").filter({ hasText: "Milo A" }).textContent(), /Out$/);
  assert.match(await low.getByRole("listitem").filter({ hasText: "Milo B" }).textContent(), /2 pieces left$/);
  assert.equal(
    await page
      .getByRole("link", { name: /Cash-up/ })
      .getByText("Not closed")
      .count(),
    1,
  );
  await screenshot(page, "dashboard-owner-desktop");
  await page.setViewportSize(PHONE);
  await screenshot(page, "dashboard-owner-phone");
  await page.context().close();
});

test("a cashier's dashboard asks only for the cash-up of the browser's date", async () => {
  const page = await signedInPage(ids.cashier, "2468");
  const asked = [];
  page.on("request", (req) => {
    const path = new URL(req.url()).pathname;
    if (path.startsWith("/api/")) asked.push(path);
  });
  await page.goto(server.url + "/");
  await page.getByRole("heading", { name: "Welcome, Kofi" }).waitFor();
  await page
    .getByRole("link", { name: /Cash-up/ })
    .getByText("Not closed")
    .waitFor();
  const today = await page.evaluate(() => {
    const d = new Date();
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
  });
  assert.ok(asked.includes(`/api/cashups/${today}`), asked.join(", "));
  assert.ok(!asked.includes("/api/cashups/today"), asked.join(", "));
  const barred = asked.filter((p) => p === "/api/dashboard" || p.startsWith("/api/reports") || p.startsWith("/api/stock"));
  assert.deepEqual(barred, []);
  assert.equal(await page.getByText("Today you sold").count(), 0);
  await page.context().close();
});

test("expenses: one added in the dialog, one voided; the total leaves the voided one out", async () => {
  const transport = await json(await owner.post(server.url + "/api/expense-categories", { data: { name: "Market trips" } }), 201);
  await json(
    await owner.post(server.url + "/api/expenses", {
      headers: { "Idempotency-Key": randomUUID() },
      data: { category_id: transport.id, method: "cash", amount_pesewas: 2000, note: "Trotro to market" },
    }),
    201,
  );
  const page = await signedInPage(ids.owner, "482913");
  await page.goto(server.url + "/expenses");
  const table = page.getByRole("table", { name: "Expenses" });
  await table.getByText("Trotro to market").waitFor();
  const total = page.locator('[data-slot="range-total"]');
  await page.getByRole("button", { name: "Add expense" }).click();
  const add = page.getByRole("dialog", { name: "Add expense" });
  await add.getByLabel("Category").selectOption({ label: "Market trips" });
  await add.getByLabel("Amount").fill("15");
  await add.getByLabel("Note").fill("Delivery bike");
  await add.getByRole("button", { name: "Save expense" }).click();
  await add.waitFor({ state: "detached" });
  await table.getByText("Delivery bike").waitFor();
  assert.match(await total.textContent(), /GH₵ 35\.00/);
  await table
    .getByRole("row", { name: /Trotro to market/ })
    .getByRole("button", { name: "Void" })
    .click();
  const voiding = page.getByRole("dialog", { name: "Void expense" });
  await voiding.getByLabel("Reason").fill("Entered twice");
  await voiding.getByRole("button", { name: "Void expense" }).click();
  await voiding.waitFor({ state: "detached" });
  await table
    .getByRole("row", { name: /Trotro to market/ })
    .getByText("Voided")
    .waitFor();
  assert.match(await total.textContent(), /GH₵ 15\.00/);
  assert.equal(await page.getByRole("tab", { name: "Drawings" }).count(), 1, "the owner has drawings");
  await screenshot(page, "expenses-owner-desktop");
  await page.context().close();

  const manager = await signedInPage(ids.manager, "1357");
  await manager.goto(server.url + "/expenses");
  await manager.getByRole("table", { name: "Expenses" }).getByText("Delivery bike").waitFor();
  assert.equal(await manager.getByRole("tab", { name: "Drawings" }).count(), 0);
  assert.equal(await manager.getByRole("button", { name: "Categories" }).count(), 0);
  await manager.context().close();
});

test("expenses: the expense and drawing dialogs open on cash each time, whatever was paid before", async () => {
  const rent = await json(await owner.post(server.url + "/api/expense-categories", { data: { name: "Shop rent" } }), 201);
  const page = await signedInPage(ids.owner, "482913");
  await page.goto(server.url + "/expenses");
  const sent = [];
  page.on("request", (req) => {
    if (req.method() === "POST" && ["/api/expenses", "/api/drawings"].includes(new URL(req.url()).pathname)) sent.push(req.postDataJSON());
  });
  const cash = (dialog) => dialog.getByRole("radio", { name: "Cash" });

  await page.getByRole("button", { name: "Add expense" }).click();
  let dialog = page.getByRole("dialog", { name: "Add expense" });
  assert.equal(await cash(dialog).getAttribute("aria-checked"), "true");
  await dialog.getByLabel("Category").selectOption({ label: rent.name });
  await dialog.getByLabel("Amount").fill("300");
  await dialog.getByRole("radio", { name: "MoMo" }).click();
  await dialog.getByLabel("MoMo reference").fill("RENT-12");
  await dialog.getByRole("button", { name: "Save expense" }).click();
  await dialog.waitFor({ state: "detached" });

  // The next expense, and a drawing after it, start on cash with nothing typed.
  await page.getByRole("button", { name: "Add expense" }).click();
  dialog = page.getByRole("dialog", { name: "Add expense" });
  assert.equal(await cash(dialog).getAttribute("aria-checked"), "true");
  assert.equal(await dialog.getByLabel("Amount").inputValue(), "");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.getByRole("tab", { name: "Drawings" }).click();
  await page.getByRole("button", { name: "Add drawing" }).click();
  dialog = page.getByRole("dialog", { name: "Add drawing" });
  assert.equal(await cash(dialog).getAttribute("aria-checked"), "true");
  assert.equal(await dialog.getByLabel("MoMo reference").count(), 0);
  await dialog.getByLabel("Amount").fill("200");
  await dialog.getByRole("button", { name: "Save drawing" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(
    sent.map((b) => [b.method, b.amount_pesewas, b.momo_ref]),
    [
      ["momo", 30000, "RENT-12"],
      ["cash", 20000, ""],
    ],
  );
  await page.context().close();
});

test("reports: one sales request feeds all four views; bad ranges send nothing and offer no download", async () => {
  const page = await signedInPage(ids.owner, "482913");
  const asked = [];
  page.on("request", (req) => {
    const url = new URL(req.url());
    if (url.pathname.startsWith("/api/reports/")) asked.push(url.pathname + url.search);
  });
  await page.goto(server.url + "/reports");
  await page.getByRole("table", { name: "Sales by day" }).waitFor();
  await page.getByText("In this period you sold GH₵ 50.00 in 1 sale.").waitFor();
  await page.getByRole("img", { name: "Revenue for each of 1 days. The table below has the figures." }).waitFor();
  for (const [view, table] of [
    ["Product", "Sales by product"],
    ["Cashier", "Sales by cashier"],
    ["Method", "Sales by payment method"],
  ]) {
    await page.getByRole("tab", { name: view, exact: true }).click();
    await page.getByRole("table", { name: table }).waitFor();
  }
  assert.equal(asked.filter((a) => a.startsWith("/api/reports/sales")).length, 1, asked.join(", "));
  // The CSV link carries the range and the view, and answers a CSV file.
  const link = page.getByRole("link", { name: "Download CSV" });
  const href = await link.getAttribute("href");
  assert.match(href, /^\/api\/reports\/sales\?from=\d{4}-\d{2}-\d{2}&to=\d{4}-\d{2}-\d{2}&view=method&format=csv$/);
  const file = await page.request.get(server.url + href);
  assert.equal(file.status(), 200);
  assert.match(file.headers()["content-type"], /^text\/csv/);

  const before = asked.length;
  await page.getByLabel("From").fill("2030-01-02");
  await page.getByLabel("To").fill("2030-01-01");
  await page.getByRole("alert").getByText("Pick a start date on or before the end date.", { exact: true }).waitFor();
  assert.ok(await page.getByRole("button", { name: "Download CSV" }).isDisabled());
  assert.equal(await page.getByRole("link", { name: "Download CSV" }).count(), 0);
  // Over a year and a day: the server's own sentence, and nothing asked.
  await page.getByLabel("From").fill("2028-01-01");
  await page.getByRole("alert").getByText("Pick a start date on or before the end date, at most 366 days apart.").waitFor();
  assert.ok(await page.getByRole("button", { name: "Download CSV" }).isDisabled());
  assert.deepEqual(asked.slice(before), []);
  await page.context().close();
});

test("reports: a voided sale shows on the voids tab", async () => {
  const sale = await json(
    await owner.post(server.url + "/api/sales", {
      headers: { "Idempotency-Key": randomUUID() },
      data: {
        lines: [{ variant_id: ids.rice, sell_unit_id: ids.riceUnit, qty_milli: 1000, line_discount_pesewas: 0 }],
        cart_discount_pesewas: 0,
        payments: [{ method: "cash", amount_pesewas: 2500 }],
        cash_tendered_pesewas: 2500,
        expected_total_pesewas: 2500,
      },
    }),
    201,
  );
  await json(await owner.post(server.url + `/api/sales/${sale.id}/void`, { data: { reason: "Wrong item" } }), 200);
  const page = await signedInPage(ids.manager, "1357");
  await page.goto(server.url + "/reports");
  await page.getByRole("tab", { name: "Voids & adjustments" }).click();
  const row = page.getByRole("table", { name: "Voids and adjustments" }).getByRole("row", { name: /Wrong item/ });
  await row.waitFor();
  assert.match(await row.textContent(), /Sale voided/);
  assert.match(await row.textContent(), new RegExp(sale.receipt_no));
  await screenshot(page, "reports-voids-desktop");
  await page.context().close();
});
