// The Sales screen in a real browser against the real program: a split sale
// voided with its refunds, who may void on which day, and a cashier's own
// list.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, test } from "node:test";
import { DESKTOP, PHONE, Server, launchBrowser, screenshot } from "./harness.mjs";

const server = new Server();
let chrome;
const users = {};
const pins = { owner: "482913", manager: "1357", kofi: "2468", abena: "3579" };
let milk;

async function json(res, status) {
  const text = await res.text();
  assert.equal(res.status(), status, text);
  return JSON.parse(text);
}

// A browser context signed in as `who`.
async function signedIn(who) {
  const ctx = await chrome.browser.newContext({ viewport: DESKTOP });
  await json(await ctx.request.post(server.url + "/api/auth/login", { data: { user_id: users[who], pin: pins[who] } }), 200);
  return ctx;
}

// Rings up `qty` tins of milk (GH₵ 10.00 each) as `ctx`'s user.
async function sell(ctx, qty, payments) {
  const total = qty * 1000;
  const res = await ctx.request.post(server.url + "/api/sales", {
    headers: { "Idempotency-Key": randomUUID() },
    data: {
      lines: [{ variant_id: milk.variant, sell_unit_id: milk.unit, qty_milli: qty * 1000, line_discount_pesewas: 0 }],
      cart_discount_pesewas: 0,
      payments,
      cash_tendered_pesewas: payments.filter((p) => p.method === "cash").reduce((s, p) => s + p.amount_pesewas, 0),
      expected_total_pesewas: total,
    },
  });
  return json(res, 201);
}

let contexts;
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
  const add = async (who, name, role) => {
    const made = await json(await ownerCtx.request.post(server.url + "/api/users", { data: { name, role, pin: pins[who] } }), 201);
    users[who] = made.id;
  };
  await add("manager", "Efua", "manager");
  await add("kofi", "Kofi", "cashier");
  await add("abena", "Abena", "cashier");
  const made = await json(
    await ownerCtx.request.post(server.url + "/api/products", {
      data: {
        name: "Milk – tin",
        base_unit: "piece",
        variants: [
          {
            name: "",
            units: [{ name: "piece", factor_milli: 1000, price_pesewas: 1000, is_default: true }],
            opening: { qty_milli: 100_000, cost_pesewas_per_base: 500 },
          },
        ],
      },
    }),
    201,
  );
  milk = { variant: made.variants[0].id, unit: made.variants[0].units[0].id };
  await ownerCtx.close();
  contexts = { kofi: await signedIn("kofi"), abena: await signedIn("abena") };
});

after(async () => {
  await chrome?.close();
  await server.dispose();
});

// A page on the Sales screen, signed in as `who`, its clock `daysAhead` on.
async function salesPage(who, { daysAhead = 0 } = {}) {
  const ctx = await signedIn(who);
  const page = await ctx.newPage();
  if (daysAhead) await page.clock.setFixedTime(new Date(Date.now() + daysAhead * 86_400_000));
  await page.goto(server.url + "/sales");
  await page.locator('[data-screen="sales"]').waitFor();
  return page;
}

const row = (page, receiptNo) => page.getByRole("table", { name: "Sales" }).getByRole("row").filter({ hasText: receiptNo });

test("a split sale voided: cash and MoMo with its reference go back, and the server has it voided", async () => {
  const sale = await sell(contexts.kofi, 5, [
    { method: "cash", amount_pesewas: 3000 },
    { method: "momo", amount_pesewas: 2000, momo_ref: "ABC" },
  ]);
  const page = await salesPage("manager");
  await row(page, sale.receipt_no).getByRole("button", { name: sale.receipt_no }).click();
  const panel = page.getByRole("dialog", { name: `Sale ${sale.receipt_no}` });
  await panel.getByText("5 piece × Milk · tin").waitFor();
  await panel.getByText("(ABC)").waitFor();
  await screenshot(page, "sales-panel");

  await panel.getByRole("button", { name: "Void sale" }).click();
  const dialog = page.getByRole("dialog", { name: "Void sale" });
  const back = dialog.getByRole("list", { name: "What goes back" });
  await back.waitFor();
  assert.deepEqual(
    (await back.getByRole("listitem").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim()),
    ["Cash GH₵ 30.00", "MoMo (ABC) GH₵ 20.00"],
  );
  assert.match((await dialog.locator("[data-refund-total]").innerText()).replace(/\s+/g, " "), /Refund total GH₵ 50\.00/);
  const submit = dialog.getByRole("button", { name: "Void sale" });
  assert.equal(await submit.isDisabled(), true);
  await dialog.getByText('Write a few words, like "Wrong item". The owner sees it in Reports.').waitFor();
  await screenshot(page, "sales-void");
  await dialog.getByLabel("Reason").fill("  Wrong item ");
  await submit.click();

  await page.getByText("Sale voided").waitFor();
  await dialog.waitFor({ state: "detached" });
  await panel.getByText("Voided by Efua: Wrong item").waitFor();
  assert.equal(await panel.getByRole("button", { name: "Void sale" }).count(), 0);
  await panel.getByRole("region", { name: "Refunds" }).getByText("by Efua").first().waitFor();
  const stored = await json(await contexts.kofi.request.get(server.url + "/api/sales/" + sale.id), 200);
  assert.equal(stored.status, "voided");
  assert.equal(stored.void_reason, "Wrong item");
  // The list, loaded again, strikes the total through.
  await page.keyboard.press("Escape");
  await row(page, sale.receipt_no).getByText("Voided").waitFor();
  await page.context().close();
});

test("a day later a manager may not void a sale and the owner may; the cashier filter resets with the date", async () => {
  const kofis = await sell(contexts.kofi, 1, [{ method: "cash", amount_pesewas: 1000 }]);
  const abenas = await sell(contexts.abena, 2, [{ method: "cash", amount_pesewas: 2000 }]);
  for (const [who, mayVoid] of [
    ["manager", false],
    ["owner", true],
  ]) {
    const page = await salesPage(who, { daysAhead: 1 });
    await page.getByText("No sales on this day").waitFor();
    await page.getByRole("button", { name: "Yesterday" }).click();
    await row(page, kofis.receipt_no).waitFor();
    await row(page, abenas.receipt_no).waitFor();
    if (who === "owner") {
      await page.getByLabel("Cashier").selectOption({ label: "Kofi" });
      await row(page, abenas.receipt_no).waitFor({ state: "detached" });
      await row(page, kofis.receipt_no).waitFor();
    }
    await row(page, kofis.receipt_no).click();
    const panel = page.getByRole("dialog", { name: `Sale ${kofis.receipt_no}` });
    await panel.getByRole("button", { name: "Reprint" }).waitFor();
    assert.equal(await panel.getByRole("button", { name: "Void sale" }).count(), mayVoid ? 1 : 0, who);
    if (who === "owner") {
      await page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Today" }).click();
      await page.getByText("No sales on this day").waitFor();
      assert.equal(await page.getByLabel("Cashier").inputValue(), "");
      assert.equal(await page.getByRole("button", { name: "Today" }).getAttribute("aria-pressed"), "true");
    }
    await page.context().close();
  }
});

test("a cashier sees only their own sales of today and can reprint one", async () => {
  const mine = await sell(contexts.abena, 3, [{ method: "cash", amount_pesewas: 3000 }]);
  const page = await salesPage("abena");
  await page.getByRole("heading", { name: "Your sales today" }).waitFor();
  await row(page, mine.receipt_no).waitFor();
  const cashiers = await page.getByRole("table", { name: "Sales" }).locator("tbody tr td:nth-child(3)").allInnerTexts();
  assert.ok(cashiers.length >= 1);
  assert.deepEqual([...new Set(cashiers)], ["Abena"]);
  assert.equal(await page.getByLabel("Date").count(), 0);
  await page.setViewportSize(PHONE);
  await screenshot(page, "sales-cashier-phone");
  await page.setViewportSize(DESKTOP);

  await row(page, mine.receipt_no).click();
  const panel = page.getByRole("dialog", { name: `Sale ${mine.receipt_no}` });
  assert.equal(await panel.getByRole("button", { name: "Void sale" }).count(), 0);
  await panel.getByRole("button", { name: "Reprint" }).click();
  const receipt = page.getByRole("dialog", { name: `Receipt ${mine.receipt_no}` });
  await receipt.locator("[data-receipt-print]").getByText(mine.receipt_no).waitFor();
  await receipt.getByRole("button", { name: "Close" }).click();
  await receipt.waitFor({ state: "detached" });
  await panel.waitFor();
  await page.context().close();
});
