// The customer screens in a real browser against the real program: the
// list, and payments received (the whole balance, chosen sales, a lost
// answer sent again). The shop: customers_shop.mjs; more of the accounts:
// customers_accounts.test.mjs.
import assert from "node:assert/strict";
import { test } from "node:test";
import { PHONE, screenshot, shownDate } from "./harness.mjs";
import { get, customer, creditSale, payments, pageAt, account, watchPayments, statementRow, customerOf } from "./customers_shop.mjs";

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
