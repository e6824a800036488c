// The customer screens in a real browser against the real program: the
// list, payments received (the whole balance, chosen sales, a lost answer
// sent again), who sees which slip and void, the editor's credit limit,
// paying back and deactivating.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, test } from "node:test";
import { PHONE, Server, json, launchBrowser, screenshot, shownDate } from "./harness.mjs";

const WIDE = { width: 1366, height: 768 };
const server = new Server();
let chrome;
const users = {};
const pins = { owner: "482913", manager: "1357", kofi: "2468", abena: "3579" };
let milk;
let api; // request contexts signed in, by user

async function signedIn(who) {
  const ctx = await chrome.browser.newContext({ viewport: WIDE });
  await json(await ctx.request.post(server.url + "/api/auth/login", { data: { user_id: users[who], pin: pins[who] } }), 200);
  return ctx;
}

const post = async (who, path, data, status = 201, key = randomUUID()) =>
  json(await api[who].request.post(server.url + "/api" + path, { headers: { "Idempotency-Key": key }, data }), status);
const get = async (path) => json(await api.owner.request.get(server.url + "/api" + path), 200);

// A customer who may buy on credit without limit.
const customer = (name, phone = "") => post("owner", "/customers", { name, phone, no_limit: true });

// `qty` tins of milk (GH₵ 10.00 each) on the customer's credit.
const creditSale = (customerId, qty, who = "kofi") =>
  post(who, "/sales", {
    lines: [{ variant_id: milk.variant, sell_unit_id: milk.unit, qty_milli: qty * 1000, line_discount_pesewas: 0 }],
    cart_discount_pesewas: 0,
    payments: [{ method: "credit", amount_pesewas: qty * 1000, momo_ref: "" }],
    cash_tendered_pesewas: 0,
    expected_total_pesewas: qty * 1000,
    customer_id: customerId,
  });

const collect = (who, customerId, amount, allocations = []) =>
  post(who, `/customers/${customerId}/payments`, { method: "cash", amount_pesewas: amount, momo_ref: "", allocations });

const payments = async (customerId) =>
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
async function pageAt(who, path, { daysAhead = 0, viewport = WIDE } = {}) {
  const ctx = await signedIn(who);
  const page = await ctx.newPage();
  await page.setViewportSize(viewport);
  if (daysAhead) await page.clock.setFixedTime(new Date(Date.now() + daysAhead * 86_400_000));
  await page.goto(server.url + path);
  return page;
}

async function account(who, c, options) {
  const page = await pageAt(who, `/customers/${c.id}`, options);
  await page.getByRole("heading", { name: c.name, level: 1 }).waitFor();
  return page;
}

// Every POST of a payment the page sends, with its key and body.
function watchPayments(page) {
  const sent = [];
  page.on("request", (r) => {
    if (r.method() === "POST" && /\/api\/customers\/[^/]+\/payments$/.test(r.url()))
      sent.push({ key: r.headers()["idempotency-key"], body: r.postDataJSON() });
  });
  return sent;
}

const statementRow = (page, ref) => page.getByRole("table", { name: "Statement" }).getByRole("row").filter({ hasText: ref });

test("the list: owners and managers start on who owes, largest first; cashiers on everyone; search by name or phone", async () => {
  const small = await customer("Adwoa Small", "020 111 2222");
  const big = await customer("Baaba Big", "020 333 4444");
  await customer("Comfort Nothing");
  await creditSale(small.id, 2);
  await creditSale(big.id, 9);

  const page = await pageAt("manager", "/customers");
  const table = page.getByRole("table", { name: "Customers" });
  await table.getByRole("link", { name: "Baaba Big" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Owe you" }).getAttribute("aria-pressed"), "true");
  const names = await table.locator("tbody tr td:first-child").allInnerTexts();
  assert.ok(names.indexOf("Baaba Big") < names.indexOf("Adwoa Small"), names.join());
  assert.ok(!names.includes("Comfort Nothing"));
  const bigRow = table.getByRole("row").filter({ hasText: "Baaba Big" });
  assert.match((await bigRow.innerText()).replace(/\s+/g, " "), /GH₵ 90\.00 No limit GH₵ 90\.00 None None None Never paid/);
  await screenshot(page, "customers-list");
  await page.setViewportSize(PHONE);
  await screenshot(page, "customers-list-phone");
  await page.context().close();

  const cashier = await pageAt("kofi", "/customers");
  await cashier.getByRole("link", { name: "Comfort Nothing" }).waitFor();
  assert.equal(await cashier.getByRole("button", { name: "Everyone" }).getAttribute("aria-pressed"), "true");
  await cashier.getByLabel("Search").fill("333 44");
  await cashier.getByRole("link", { name: "Adwoa Small" }).waitFor({ state: "detached" });
  await cashier.getByRole("link", { name: "Baaba Big" }).click();
  await cashier.getByRole("heading", { name: "Baaba Big", level: 1 }).waitFor();
  assert.equal(new URL(cashier.url()).pathname, `/customers/${big.id}`);
  await cashier.context().close();
});

test("a blank amount on a balance of 120.00 sends 12000 and the slip and the account say Cleared", async () => {
  const yaw = await customer("Yaw Clear");
  await creditSale(yaw.id, 12);
  const page = await account("kofi", yaw);
  const sent = watchPayments(page);
  assert.equal(await page.getByRole("button", { name: "Deactivate" }).count(), 0);
  await screenshot(page, "customer-account");
  await page.getByRole("button", { name: "Receive payment" }).click();
  const dialog = page.getByRole("dialog", { name: "Receive payment from Yaw Clear" });
  await dialog.getByText("Leave empty for the full balance.").waitFor();
  assert.equal(await dialog.getByLabel("Amount").evaluate((el) => el === document.activeElement), true);
  await screenshot(page, "customer-receive");
  await dialog.getByRole("button", { name: "Receive payment" }).click();

  const slip = page.getByRole("dialog", { name: /^Receipt / });
  await slip.locator('[data-slot="stamp"]').getByText("Cleared").waitFor();
  await slip.locator("[data-receipt-print]").waitFor();
  assert.equal(sent.length, 1);
  assert.equal(sent[0].body.amount_pesewas, 12000);
  assert.deepEqual(sent[0].body.allocations, []);
  assert.equal(sent[0].body.method, "cash");
  await slip.getByRole("button", { name: "Close" }).click();
  await slip.waitFor({ state: "detached" });
  await page.getByText("Settled up").waitFor();
  await page.locator('[data-slot="stamp"]').getByText("Cleared").waitFor();
  await page.getByText("Nothing owed").waitFor();
  await statementRow(page, "Payment").first().waitFor();
  assert.equal((await customerOf(yaw.id)).balance_pesewas, 0);
  await page.context().close();
});

const customerOf = (id) => get(`/customers/${id}`);

test("chosen sales that add up to more than the payment keep the button disabled and send nothing", async () => {
  const esi = await customer("Esi Picks");
  const first = await creditSale(esi.id, 4);
  const second = await creditSale(esi.id, 8);
  const page = await account("kofi", esi);
  const sent = watchPayments(page);
  await page.getByRole("button", { name: "Receive payment" }).click();
  const dialog = page.getByRole("dialog", { name: "Receive payment from Esi Picks" });
  await dialog.getByLabel("Amount").fill("50");
  await dialog.getByText("Pays oldest first").waitFor();
  await dialog.getByRole("checkbox", { name: "Choose which sales" }).check();
  await dialog.getByText(`${await shownDate(page, first.business_date)} · open GH₵ 40.00`).waitFor();
  await dialog.getByLabel(`Pay ${first.receipt_no}`).fill("40");
  await dialog.getByLabel(`Pay ${second.receipt_no}`).fill("20");
  await dialog.getByText("The sales you picked add up to GH₵ 60.00, more than the GH₵ 50.00 payment.").waitFor();
  const submit = dialog.getByRole("button", { name: "Receive payment" });
  assert.equal(await submit.isDisabled(), true);
  await screenshot(page, "customer-allocations");
  // Enter in a box submits the form, which must still send nothing.
  await dialog.getByLabel(`Pay ${second.receipt_no}`).press("Enter");
  await dialog.getByLabel(`Pay ${first.receipt_no}`).fill("40.01");
  await dialog.getByText("That's more than the GH₵ 40.00 open on this sale.").waitFor();
  assert.equal(await submit.isDisabled(), true);

  // Put right, it goes with its allocations.
  await dialog.getByLabel(`Pay ${first.receipt_no}`).fill("30");
  await dialog.getByText("The sales you picked add up to", { exact: false }).waitFor({ state: "detached" });
  await dialog.locator('button[type="submit"]:not([disabled])').waitFor();
  assert.equal(sent.length, 0);
  await submit.click();
  await page.getByRole("dialog", { name: /^Receipt / }).waitFor();
  assert.equal(sent.length, 1);
  assert.deepEqual(sent[0].body.allocations, [
    { sale_id: first.id, amount_pesewas: 3000 },
    { sale_id: second.id, amount_pesewas: 2000 },
  ]);
  const [payment] = await payments(esi.id);
  assert.equal(payment.credit_pesewas, 5000);
  const open = await get(`/customers/${esi.id}/open-sales`);
  assert.deepEqual(
    open.map((s) => [s.receipt_no, s.open_pesewas]),
    [
      [first.receipt_no, 1000],
      [second.receipt_no, 6000],
    ],
  );
  await page.context().close();
});

test("an answer lost after the server saved the payment, sent again under the same key, leaves one payment", async () => {
  const kojo = await customer("Kojo Lost");
  await creditSale(kojo.id, 10);
  const page = await account("kofi", kojo);
  const sent = watchPayments(page);
  let lost = false;
  await page.route("**/api/customers/*/payments", async (route) => {
    if (lost) return route.continue();
    lost = true;
    // The server takes the payment; its answer never reaches the page.
    const answer = await route.fetch();
    assert.equal(answer.status(), 201);
    await route.abort("connectionreset");
  });
  await page.getByRole("button", { name: "Receive payment" }).click();
  const dialog = page.getByRole("dialog", { name: "Receive payment from Kojo Lost" });
  await dialog.getByLabel("Amount").fill("25");
  await dialog.getByRole("radio", { name: "MoMo" }).click();
  await dialog.getByLabel("MoMo reference").fill("  MM-77 ");
  await dialog.getByRole("button", { name: "Receive payment" }).click();
  await page.getByText("Could not reach Tavro. Is it running?").first().waitFor();
  // The reconnect overlay finds the same server and steps aside.
  const overlay = page.getByRole("alertdialog", { name: "Reconnecting" });
  await overlay.waitFor();
  await overlay.waitFor({ state: "detached" });
  assert.equal((await payments(kojo.id)).length, 1);

  const replay = page.waitForResponse((r) => /\/payments$/.test(r.url()) && r.request().method() === "POST");
  await dialog.getByRole("button", { name: "Receive payment" }).click();
  const answer = await replay;
  assert.equal(answer.status(), 200);
  assert.equal(answer.headers()["idempotent-replay"], "true");
  await page.getByRole("dialog", { name: /^Receipt / }).waitFor();
  assert.equal(sent.length, 2);
  assert.equal(sent[0].key, sent[1].key);
  assert.deepEqual(sent[0].body, sent[1].body);
  assert.equal(sent[0].body.momo_ref, "MM-77");
  const stored = await payments(kojo.id);
  assert.equal(stored.length, 1);
  assert.equal(stored[0].credit_pesewas, 2500);
  assert.equal((await customerOf(kojo.id)).balance_pesewas, 7500);
  await page.context().close();
});

test("slips and voids by role and day: a cashier's own slips any day, managers void today's, the owner any", async () => {
  const ato = await customer("Ato Rights");
  await creditSale(ato.id, 10);
  const kofis = await collect("kofi", ato.id, 1000);
  const abenas = await collect("abena", ato.id, 2000);
  const actions = async (page, ref) => {
    const row = statementRow(page, ref);
    await row.waitFor();
    return {
      slip: await row.getByRole("button", { name: `Slip ${ref}` }).count(),
      void: await row.getByRole("button", { name: `Void ${ref}` }).count(),
    };
  };
  for (const [who, daysAhead, want] of [
    ["kofi", 0, { kofis: { slip: 1, void: 0 }, abenas: { slip: 1, void: 0 } }],
    ["kofi", 1, { kofis: { slip: 1, void: 0 }, abenas: { slip: 0, void: 0 } }],
    ["manager", 0, { kofis: { slip: 1, void: 1 }, abenas: { slip: 1, void: 1 } }],
    ["manager", 1, { kofis: { slip: 1, void: 0 }, abenas: { slip: 1, void: 0 } }],
    ["owner", 1, { kofis: { slip: 1, void: 1 }, abenas: { slip: 1, void: 1 } }],
  ]) {
    const page = await account(who, ato, { daysAhead });
    const got = { kofis: await actions(page, kofis.receipt_no), abenas: await actions(page, abenas.receipt_no) };
    assert.deepEqual(got, want, `${who}, ${daysAhead} day(s) ahead`);
    const staff = who !== "kofi";
    assert.equal(await page.getByRole("button", { name: "Deactivate" }).count(), staff ? 1 : 0, who);
    if (who === "kofi" && daysAhead === 1) {
      await page.getByRole("button", { name: `Slip ${kofis.receipt_no}` }).click();
      const slip = page.getByRole("dialog", { name: `Receipt ${kofis.receipt_no}` });
      await slip.locator("[data-receipt-print]").getByText(kofis.receipt_no).waitFor();
      assert.equal(await slip.locator('[data-slot="stamp"]').count(), 0);
      await slip.getByRole("button", { name: "Close" }).click();
    }
    if (who === "owner") {
      await page.getByRole("button", { name: `Void ${abenas.receipt_no}` }).click();
      const dialog = page.getByRole("dialog", { name: `Void payment ${abenas.receipt_no}` });
      await dialog.getByText("GH₵ 20.00 goes back onto what the customer owes.").waitFor();
      await dialog.getByLabel("Reason").fill("Counted twice");
      await dialog.getByRole("button", { name: "Void payment" }).click();
      await page.getByText("Payment voided").waitFor();
      await statementRow(page, abenas.receipt_no).getByText("Voided").waitFor();
      assert.equal(await page.getByRole("button", { name: `Void ${abenas.receipt_no}` }).count(), 0);
      await page.getByText("GH₵ 90.00").first().waitFor();
      assert.equal((await customerOf(ato.id)).balance_pesewas, 9000);
    }
    await page.context().close();
  }
});

test("the editor: a new customer with an empty limit gets no credit; the owner must give a limit when unticking No limit", async () => {
  // The manager sets a limit but cannot give none; a cashier sets neither.
  const cashier = await pageAt("kofi", "/customers");
  await cashier.getByRole("button", { name: "New customer" }).click();
  const small = cashier.getByRole("dialog", { name: "New customer" });
  await small.getByLabel("Name").waitFor();
  assert.equal(await small.getByLabel("Credit limit (GH₵)").count(), 0);
  await cashier.context().close();
  const manager = await pageAt("manager", "/customers");
  await manager.getByRole("button", { name: "New customer" }).click();
  const managers = manager.getByRole("dialog", { name: "New customer" });
  await managers.getByLabel("Credit limit (GH₵)").waitFor();
  assert.equal(await managers.getByRole("checkbox", { name: "No limit" }).count(), 0);
  await manager.context().close();

  const page = await pageAt("owner", "/customers");
  await page.getByRole("button", { name: "New customer" }).click();
  const dialog = page.getByRole("dialog", { name: "New customer" });
  await dialog.getByText("Leave empty for no credit (GH₵ 0.00).").waitFor();
  await dialog.getByLabel("Name").fill("  Akosua New ");
  await dialog.getByLabel("Phone").fill("024 555 0101");
  await screenshot(page, "customer-editor");
  await dialog.getByRole("button", { name: "Add customer" }).click();
  await page.getByText("Akosua New added").waitFor();
  await page.getByRole("heading", { name: "Akosua New", level: 1 }).waitFor();
  const id = new URL(page.url()).pathname.split("/").pop();
  assert.equal((await customerOf(id)).credit_limit_pesewas, 0);
  await page.getByText("Nothing on the account yet").waitFor();

  // A customer without a limit: unticking it and leaving the limit empty is refused here.
  const free = await customer("Kweku Free");
  await page.goto(server.url + `/customers/${free.id}`);
  await page.getByRole("heading", { name: "Kweku Free", level: 1 }).waitFor();
  await page.getByRole("button", { name: "Edit" }).click();
  const edit = page.getByRole("dialog", { name: "Edit customer" });
  const noLimit = edit.getByRole("checkbox", { name: "No limit" });
  assert.equal(await noLimit.isChecked(), true);
  assert.equal(await edit.getByLabel("Credit limit (GH₵)").isDisabled(), true);
  await noLimit.uncheck();
  let puts = 0;
  page.on("request", (r) => r.method() === "PUT" && puts++);
  await edit.getByRole("button", { name: "Save" }).click();
  await edit.getByText("Enter a credit limit, or tick No limit.").waitFor();
  assert.equal(puts, 0);
  await edit.getByLabel("Credit limit (GH₵)").fill("150");
  await edit.getByRole("button", { name: "Save" }).click();
  await edit.waitFor({ state: "detached" });
  await page.getByText("GH₵ 150.00").waitFor();
  assert.equal((await customerOf(free.id)).credit_limit_pesewas, 15000);
  await page.context().close();
});

test("a manager pays back a customer in credit, not more than the credit, then deactivates the settled account", async () => {
  const kwame = await customer("Kwame Credit");
  const sale = await creditSale(kwame.id, 5);
  await collect("kofi", kwame.id, 5000);
  await post("owner", `/sales/${sale.id}/void`, { reason: "Returned" }, 200);
  assert.equal((await customerOf(kwame.id)).balance_pesewas, -5000);

  const page = await account("manager", kwame);
  await page.getByText("You owe", { exact: true }).waitFor();
  await page.getByText("Nothing owed").waitFor();
  await page.getByRole("button", { name: "Pay back" }).click();
  const dialog = page.getByRole("dialog", { name: "Pay back Kwame Credit" });
  const amount = dialog.getByLabel("Amount");
  assert.equal(await amount.inputValue(), "50.00");
  await amount.fill("60");
  await dialog.getByText("That's more than the GH₵ 50.00 in credit.").waitFor();
  const submit = dialog.getByRole("button", { name: "Pay back" });
  assert.equal(await submit.isDisabled(), true);
  await amount.fill("50");
  await dialog.getByLabel("Note").fill("Returned the milk");
  await screenshot(page, "customer-payback");
  await submit.click();
  await page.getByText("Paid back GH₵ 50.00 to Kwame Credit").waitFor();
  await page.getByText("Settled up").waitFor();
  await statementRow(page, "Paid back").waitFor();
  assert.equal((await customerOf(kwame.id)).balance_pesewas, 0);
  await page.setViewportSize(PHONE);
  await screenshot(page, "customer-account-phone");
  await page.setViewportSize(WIDE);

  await page.getByRole("button", { name: "Deactivate" }).click();
  await page.getByRole("button", { name: "Confirm deactivate" }).click();
  await page.getByText("Customer deactivated").waitFor();
  await page.locator('[data-screen="customers"]').waitFor();
  assert.equal((await customerOf(kwame.id)).active, false);
  await page.context().close();
});

test("a credit sale's customer on the Sales screen leads to their account", async () => {
  const ama = await customer("Afia Linked");
  const sale = await creditSale(ama.id, 3);
  const page = await pageAt("manager", "/sales");
  await page.getByRole("table", { name: "Sales" }).getByRole("button", { name: sale.receipt_no }).click();
  await page
    .getByRole("dialog", { name: `Sale ${sale.receipt_no}` })
    .getByRole("link", { name: "Afia Linked" })
    .click();
  await page.getByRole("heading", { name: "Afia Linked", level: 1 }).waitFor();
  assert.equal(new URL(page.url()).pathname, `/customers/${ama.id}`);
  await statementRow(page, sale.receipt_no).waitFor();
  await page.context().close();
});
