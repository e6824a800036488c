// Buying stock in a real browser against the real program: receiving a
// delivery with a payment, a duplicate invoice, a supplier's account with a
// payment and its void, and what a cashier is kept from. The shop:
// purchasing_shop.mjs; more deliveries: purchasing_deliveries.test.mjs.
import assert from "node:assert/strict";
import { test } from "node:test";
import { PHONE, json, screenshot } from "./harness.mjs";
import {
  LAPTOP,
  server,
  owner,
  ids,
  signedInPage,
  onHand,
  purchaseCount,
  watchReceives,
  fillDelivery,
  receiveButton,
} from "./purchasing_shop.mjs";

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
