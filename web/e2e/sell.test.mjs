// The Sell screen in a real browser against the real program: ringing up
// by scan and search, cash with change, MoMo, credit over the limit with a
// manager's PIN, held carts, a lost answer retried under the same key, and
// the receipt on a network printer and in a browser print.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, before, test } from "node:test";
import { DESKTOP, PHONE, Server, WAIT_LIMIT, fillCatalogue, fillerVariants, launchBrowser, screenshot } from "./harness.mjs";

const server = new Server();
let chrome;
let owner; // a request context signed in as the owner
let page; // the cashier's page
const ids = {};

async function json(res, status) {
  const text = await res.text();
  assert.equal(res.status(), status, text);
  return JSON.parse(text);
}

async function product(body) {
  const made = await json(await owner.post(server.url + "/api/products", { data: body }), 201);
  ids.units = { ...ids.units, [body.name]: made.variants[0].units[0].id };
  return made.variants[0].id;
}

const piece = (price, stock, extra = {}) => ({
  name: "",
  units: [{ name: "piece", factor_milli: 1000, price_pesewas: price, is_default: true }],
  opening: { qty_milli: stock * 1000, cost_pesewas_per_base: Math.floor(price / 2) },
  ...extra,
});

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
  const manager = await json(await owner.post(server.url + "/api/users", { data: { name: "Efua", role: "manager", pin: "1357" } }), 201);
  const cashier = await json(await owner.post(server.url + "/api/users", { data: { name: "Kofi", role: "cashier", pin: "2468" } }), 201);
  ids.manager = manager.id;
  const groceries = await json(await owner.post(server.url + "/api/categories", { data: { name: "Groceries" } }), 201);
  const hardware = await json(await owner.post(server.url + "/api/categories", { data: { name: "Hardware" } }), 201);
  // "5012" is the milk's SKU, and also how the batteries' label begins.
  ids.milk = await product({
    name: "Milk tin",
    category_id: groceries.id,
    base_unit: "piece",
    variants: [piece(450, 50, { sku: "5012" })],
  });
  ids.batteries = await product({
    name: "5012 Batteries",
    category_id: hardware.id,
    base_unit: "piece",
    variants: [piece(1200, 20, { sku: "BAT-AA" })],
  });
  ids.soap = await product({
    name: "Key Soap",
    category_id: groceries.id,
    base_unit: "piece",
    aliases: ["bar soap"],
    variants: [piece(350, 40, { sku: "KS-1" })],
  });
  const yaw = await json(
    await owner.post(server.url + "/api/customers", { data: { name: "Yaw Mensah", phone: "0244 111 222", credit_limit_pesewas: 500 } }),
    201,
  );
  ids.yaw = yaw.id;
  if (fillerVariants > 0) await fillCatalogue(owner, server.url, fillerVariants);

  ids.cashier = cashier.id;
  page = await cashierPage();
});

// A page of its own, signed in as the cashier, on the Sell screen.
async function cashierPage({ clock = false } = {}) {
  const ctx = await chrome.browser.newContext({ viewport: DESKTOP });
  await json(await ctx.request.post(server.url + "/api/auth/login", { data: { user_id: ids.cashier, pin: "2468" } }), 200);
  const p = await ctx.newPage();
  if (clock) await p.clock.install();
  await p.goto(server.url + "/pos");
  await p.getByRole("button", { name: /^Milk tin, / }).waitFor();
  return p;
}

after(async () => {
  await chrome?.close();
  await server.dispose();
});

const search = () => page.getByRole("combobox", { name: "Search products" });
const cart = () => page.getByRole("list", { name: "Cart" });
const payButton = () => page.getByRole("button", { name: /^Pay/ });
const payment = () => page.getByRole("dialog", { name: "Payment" });
const receipt = () => page.getByRole("dialog", { name: /^Receipt / });

// The sale requests the page sends, with their keys and answers.
function watchSales() {
  const seen = [];
  const onRequest = (req) => {
    if (req.method() === "POST" && new URL(req.url()).pathname === "/api/sales") {
      seen.push({ key: req.headers()["idempotency-key"], body: req.postDataJSON(), req });
    }
  };
  page.on("request", onRequest);
  return { seen, stop: () => page.off("request", onRequest) };
}

async function todaysSales() {
  return json(await owner.get(server.url + "/api/sales"), 200);
}

async function completeAndReadReceipt() {
  await payment().getByRole("button", { name: "Complete sale" }).click();
  return readReceipt();
}

async function readReceipt() {
  await receipt().waitFor();
  const title = await receipt().getByRole("heading").first().textContent();
  await receipt().locator("[data-receipt-print]").waitFor();
  return title.replace(/^Receipt /, "").trim();
}

// "New sale" empties the cart and gives the search the focus back.
async function newSale() {
  await receipt().getByRole("button", { name: "New sale" }).click();
  await receipt().waitFor({ state: "detached" });
  await page.getByText("Nothing in the cart yet.").waitFor();
  await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "combobox");
}

test("a scanned SKU and a searched name, paid in cash with change; the receipt has the server's number", async () => {
  await screenshot(page, "sell-desktop");
  // A scanner types the code fast and presses Enter: the milk, whose SKU it
  // is, not the batteries, whose label begins with it.
  await page.keyboard.type("5012", { delay: 5 });
  await page.keyboard.press("Enter");
  await cart().getByText("Milk tin").waitFor();
  assert.equal(await search().inputValue(), "");
  assert.equal(await cart().getByText("5012 Batteries").count(), 0);

  await search().fill("bar so");
  await page
    .getByRole("listbox", { name: "Matching products" })
    .getByRole("option", { name: /Key Soap/ })
    .waitFor();
  await page.keyboard.press("Enter");
  await cart().getByText("Key Soap").waitFor();
  // A cashier, whose discount limit is 0, is offered no discount at all.
  assert.equal(await page.getByRole("button", { name: /^(Add discount|Discount)$/ }).count(), 0);
  await page.getByRole("button", { name: "One more Key Soap" }).click();
  await page.getByRole("button", { name: "Pay GH₵ 11.50" }).waitFor();
  await screenshot(page, "sell-cart-desktop");
  await page.setViewportSize(PHONE);
  await screenshot(page, "sell-cart-phone");
  await page.setViewportSize(DESKTOP);

  const sales = watchSales();
  await page.keyboard.press("F9");
  await payment().waitFor();
  await page.getByLabel("Cash received").fill("20");
  await payment().getByText("Change").waitFor();
  await payment().getByText("8.50").waitFor();
  const number = await completeAndReadReceipt();
  sales.stop();

  const stored = await todaysSales();
  assert.equal(stored.length, 1);
  assert.equal(number, stored[0].receipt_no);
  assert.equal(stored[0].total_pesewas, 1150);
  const text = await receipt().locator("[data-receipt-print]").textContent();
  assert.match(text, /Milk tin/);
  assert.match(text, new RegExp(number));
  assert.deepEqual(sales.seen[0].body.payments, [{ method: "cash", amount_pesewas: 1150, momo_ref: "" }]);
  assert.equal(sales.seen[0].body.cash_tendered_pesewas, 2000);
  await receipt().getByText("PAID").waitFor();
  await screenshot(page, "sell-receipt");
  await newSale();
});

test("a MoMo sale keeps its reference", async () => {
  await page.getByRole("button", { name: "Key Soap, GH₵ 3.50" }).click();
  await payButton().click();
  await page.getByLabel("MoMo amount").fill("3.50");
  await page.getByLabel("MoMo reference").fill(" TX-7781 ");
  await payment().getByText("Remaining").waitFor({ state: "detached" });
  const number = await completeAndReadReceipt();
  const list = await todaysSales();
  const sale = await json(await owner.get(server.url + "/api/sales/" + list.find((s) => s.receipt_no === number).id), 200);
  assert.deepEqual(
    sale.payments.map((p) => [p.method, p.amount_pesewas, p.momo_ref]),
    [["momo", 350, "TX-7781"]],
  );
  await newSale();
});

test("credit over the limit asks for a manager's PIN, and the approved sale is stored once", async () => {
  await page.getByRole("button", { name: "Key Soap, GH₵ 3.50" }).click();
  await page.getByLabel("Quantity for Key Soap").fill("3");
  await page.keyboard.press("F4");
  const picker = page.getByRole("dialog", { name: "Customer" });
  await picker.getByRole("combobox", { name: "Find customer" }).fill("yaw");
  await picker.getByRole("option", { name: /Yaw Mensah/ }).waitFor();
  await page.keyboard.press("Enter");
  await page.getByText("Owes GH₵ 0.00 · Limit GH₵ 5.00").waitFor();

  const sales = watchSales();
  await page.keyboard.press("Control+Enter");
  await page.getByLabel("On credit").fill("10.50");
  await payment().getByRole("button", { name: "Complete sale" }).click();
  const approval = page.getByRole("dialog", { name: "Manager approval" });
  await approval.waitFor();
  await approval.getByText("Owes GH₵ 0.00 · Limit GH₵ 5.00 · This sale GH₵ 10.50").waitFor();
  // Two can approve, the owner and the manager: the manager is chosen.
  await approval.getByRole("button", { name: "Efua" }).click();
  await approval.getByText("Efua, enter your PIN").waitFor();
  await page.keyboard.type("1357");
  await page.keyboard.press("Enter");
  const number = await readReceipt();
  sales.stop();

  assert.equal(sales.seen.length, 2);
  assert.equal(sales.seen[0].body.customer_id, ids.yaw);
  assert.equal(sales.seen[0].body.credit_approval, undefined);
  assert.ok(sales.seen[1].body.credit_approval, "the retry carries the approval");
  assert.notEqual(sales.seen[1].key, sales.seen[0].key, "the approved request takes a new key");
  const open = await json(await owner.get(server.url + `/api/customers/${ids.yaw}/open-sales`), 200);
  assert.equal(open.length, 1);
  const yaw = await json(await owner.get(server.url + `/api/customers/${ids.yaw}`), 200);
  assert.equal(yaw.balance_pesewas, 1050);
  assert.ok((await todaysSales()).some((s) => s.receipt_no === number));
  await newSale();
});

test("a held cart waits while another sale is rung up, then is resumed", async () => {
  await page.getByRole("button", { name: "Milk tin, GH₵ 4.50" }).click();
  await page.getByRole("button", { name: "Milk tin, GH₵ 4.50" }).click();
  await page.keyboard.press("F8");
  const hold = page.getByRole("dialog", { name: "Hold cart" });
  await hold.getByLabel("Label for held cart").fill("  Auntie's bag ");
  await hold.getByRole("button", { name: "Hold", exact: true }).click();
  await page.getByText("Cart held").waitFor();
  await page.getByText("Nothing in the cart yet.").waitFor();
  await page.getByRole("button", { name: "Held (1)" }).waitFor();

  await page.getByRole("button", { name: "Key Soap, GH₵ 3.50" }).click();
  await page.getByRole("button", { name: "Held (1)" }).click();
  const panel = page.getByRole("dialog", { name: "Held carts" });
  await panel.getByText("Hold or finish the current cart first.").waitFor();
  assert.equal(await panel.getByRole("button", { name: "Resume" }).isDisabled(), true);
  await page.keyboard.press("Escape");
  await payButton().click();
  await completeAndReadReceipt();
  await newSale();

  await page.getByRole("button", { name: "Held (1)" }).click();
  await panel.getByText("Auntie's bag").waitFor();
  await panel.getByRole("button", { name: "Resume" }).click();
  await panel.waitFor({ state: "detached" });
  assert.equal(await page.getByLabel("Quantity for Milk tin").inputValue(), "2");
  await page.getByRole("button", { name: "Held (0)" }).waitFor();
  await payButton().click();
  await completeAndReadReceipt();
  await newSale();
});

test("a price changed since the cart was built: the sale is refused, the cart takes the new price", async () => {
  await page.getByRole("button", { name: "Milk tin, GH₵ 4.50" }).click();
  await page.getByRole("button", { name: "Pay GH₵ 4.50" }).waitFor();
  const unit = { name: "piece", factor_milli: 1000, price_pesewas: 475, is_default: true, active: true };
  await json(await owner.put(server.url + "/api/units/" + ids.units["Milk tin"], { data: unit }), 200);
  const before = (await todaysSales()).length;
  await payButton().click();
  await payment().getByRole("button", { name: "Complete sale" }).click();
  await page.getByText("Prices changed since this cart was built. Please review it.").waitFor();
  await payment().waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Pay GH₵ 4.75" }).waitFor();
  assert.equal((await todaysSales()).length, before);
  await payButton().click();
  await completeAndReadReceipt();
  await newSale();
});

test("an answer lost on the way back is retried under the same key and stored once", async () => {
  const before = (await todaysSales()).length;
  await page.getByRole("button", { name: "5012 Batteries, GH₵ 12.00" }).click();
  await payButton().click();
  const sales = watchSales();
  // The server gets the first request and rings the sale up; the browser
  // never sees the answer.
  let dropped = false;
  await page.route("**/api/sales", async (route) => {
    if (dropped || route.request().method() !== "POST") return route.fallback();
    dropped = true;
    await route.fetch();
    await route.abort("connectionreset");
  });
  await payment().getByRole("button", { name: "Complete sale" }).click();
  await page.getByText("Could not reach Tavro. Is it running?").first().waitFor();
  // The same boot answers the health check and the screen carries on.
  await page.getByRole("alertdialog", { name: "Reconnecting" }).waitFor({ state: "detached" });
  assert.equal((await todaysSales()).length, before + 1, "the first attempt went through");

  const number = await completeAndReadReceipt();
  sales.stop();
  await page.unroute("**/api/sales");
  assert.equal(sales.seen.length, 2);
  assert.equal(sales.seen[1].key, sales.seen[0].key);
  const replay = await sales.seen[1].req.response();
  assert.equal(replay.status(), 200);
  assert.equal(replay.headers()["idempotent-replay"], "true");
  const after = await todaysSales();
  assert.equal(after.length, before + 1);
  assert.ok(after.some((s) => s.receipt_no === number));
  await newSale();
});

test("the receipt prints on the shop's network printer and, in a browser print, alone at its width", async () => {
  const received = [];
  let printed = () => {};
  const printer = createServer((sock) =>
    sock.on("data", (d) => {
      received.push(d);
      printed();
    }),
  );
  await new Promise((r) => printer.listen(0, "127.0.0.1", r));
  try {
    const address = `127.0.0.1:${printer.address().port}`;
    await json(await owner.put(server.url + "/api/printer", { data: { kind: "network", address, queue: "", auto_print: false } }), 200);
    // The settings are read when the screen opens.
    await page.reload();
    await page.getByRole("button", { name: "Key Soap, GH₵ 3.50" }).click();
    await payButton().click();
    const number = await completeAndReadReceipt();
    assert.equal(received.length, 0, "no print unasked");
    // Done once the printer has had the receipt's number (the limit is only a safety net).
    const reached = new Promise((resolve, reject) => {
      const limit = setTimeout(() => reject(new Error("the receipt never reached the printer")), WAIT_LIMIT);
      printed = () => Buffer.concat(received).includes(number) && (clearTimeout(limit), resolve());
    });
    await receipt().getByRole("button", { name: "Print", exact: true }).click();
    await reached;
    const bytes = Buffer.concat(received);
    assert.ok(bytes.includes(number), "the receipt reached the printer");
    assert.deepEqual([...bytes.subarray(0, 2)], [0x1b, 0x40], "ESC/POS starts by initialising the printer");

    // The browser print: the page is the receipt's size while printing.
    await page.evaluate(() => {
      window.print = () => {
        const styles = [...document.head.querySelectorAll("style[data-receipt-page]")];
        window.__pages = styles.map((s) => s.textContent);
        window.dispatchEvent(new Event("afterprint"));
      };
    });
    const text = await receipt().locator("[data-receipt-print]").textContent();
    const height = text.split("\n").length * 3 + 12;
    for (let i = 0; i < 2; i++) {
      await receipt().getByRole("button", { name: "Print in browser" }).click();
      assert.deepEqual(await page.evaluate(() => window.__pages), [`@page { size: 80mm ${height}mm; margin: 0 }`]);
    }
    assert.equal(await page.locator("style[data-receipt-page]").count(), 0);

    await page.emulateMedia({ media: "print" });
    const shown = await page.evaluate(() => {
      const r = document.querySelector("[data-receipt-print]").getBoundingClientRect();
      const visible = (el) => el.checkVisibility();
      return {
        width: r.width,
        left: r.left,
        top: r.top,
        shell: [...document.querySelectorAll("header, nav, main")].some(visible),
        title: visible(document.querySelector("[data-slot=dialog-title]")),
        buttons: [...document.querySelectorAll("[data-slot=dialog-content] button")].some(visible),
        overlay: visible(document.querySelector("[data-slot=dialog-overlay]")),
      };
    });
    await screenshot(page, "receipt-print-80mm");
    await page.emulateMedia({ media: "screen" });
    assert.ok(Math.abs(shown.width - (80 * 96) / 25.4) < 1, `80 mm wide, not ${shown.width}px`);
    assert.ok(shown.left >= 0 && shown.top >= 0, `on the page, not at ${shown.left}, ${shown.top}`);
    assert.deepEqual([shown.shell, shown.title, shown.buttons, shown.overlay], [false, false, false, false]);
    await newSale();
  } finally {
    printer.close();
  }
});

test("the idle lock covers an open payment, and the payment is still there after unlocking", async () => {
  const p = await cashierPage({ clock: true });
  try {
    await p.getByRole("button", { name: "Key Soap, GH₵ 3.50" }).click();
    await p.getByRole("button", { name: /^Pay/ }).click();
    await p.getByLabel("Cash received").fill("5");
    await p.clock.runFor(301_000);
    await p.getByRole("heading", { name: "Locked" }).waitFor();
    // The lock screen is on top of the dialog, and the dialog takes no keys.
    const onTop = await p.evaluate(
      () => document.elementFromPoint(innerWidth - 100, innerHeight / 2)?.closest("[data-screen=lock]") !== null,
    );
    assert.ok(onTop, "the lock screen is drawn over the payment");
    await p.keyboard.type("2468");
    assert.equal(await p.getByLabel("Cash received").inputValue(), "5");
    await p.keyboard.press("Enter");
    await p.getByRole("heading", { name: "Locked" }).waitFor({ state: "detached" });
    await p.getByRole("dialog", { name: "Payment" }).getByText("Change").waitFor();
    assert.equal(await p.getByRole("button", { name: "Complete sale" }).isEnabled(), true);
  } finally {
    await p.context().close();
  }
});
