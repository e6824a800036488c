// Customer accounts in a real browser against the real program: who sees
// which slip and void, the editor's credit limit, paying back and
// deactivating, and a credit sale's customer on the Sales screen. The shop:
// customers_shop.mjs; the list and payments: customers.test.mjs.
import assert from "node:assert/strict";
import { test } from "node:test";
import { PHONE, screenshot } from "./harness.mjs";
import { WIDE, server, post, customer, creditSale, collect, pageAt, account, statementRow, customerOf } from "./customers_shop.mjs";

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
