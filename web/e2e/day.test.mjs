// A shop's day on the screen, in a real browser against the real program:
// a screen opened while the server is down, a MoMo day that ends below
// zero, every route on a phone, a full basket on a laptop, and the dialogs,
// tiles, file box, tables and dates the staff meet on the way.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, test } from "node:test";
import { PHONE, Server, json, launchBrowser, screenshot, shopWithStaff, signedInPage as signInPage } from "./harness.mjs";

const LAPTOP = { width: 1366, height: 768 };
const server = new Server();
let chrome;
let owner; // a request context signed in as the owner
let ids;
const made = {};

const signedInPage = (userId, pin, viewport = LAPTOP) => signInPage(chrome.browser, server.url, userId, pin, viewport);
const ownerPage = (viewport = LAPTOP) => signedInPage(ids.owner, "482913", viewport);

const piece = (price, isDefault = true) => ({ name: "piece", factor_milli: 1000, price_pesewas: price, is_default: isDefault });

async function product(name, units, stock = 50) {
  const p = await json(
    await owner.post(server.url + "/api/products", {
      data: { name, base_unit: "piece", variants: [{ name: "", units, opening: { qty_milli: stock * 1000, cost_pesewas_per_base: 100 } }] },
    }),
    201,
  );
  return p;
}

const post = async (path, data, status = 201, headers = {}) =>
  json(await owner.post(server.url + path, { data, headers: { "Idempotency-Key": randomUUID(), ...headers } }), status);

before(async () => {
  await server.start();
  chrome = await launchBrowser();
  ({ api: owner, ids } = await shopWithStaff(chrome.browser, server, [
    ["Efua", "manager", "1357"],
    ["Kofi", "cashier", "2468"],
  ]));
  // Ten products, one of them sold by the piece or the pack of six.
  const names = ["Milo", "Sugar", "Rice", "Key Soap", "Milk tin", "Sardines", "Tomato paste", "Corned beef", "Biscuits", "Malta"];
  for (const [i, name] of names.entries()) {
    const units =
      i === 0 ? [piece(500), { name: "pack", factor_milli: 6000, price_pesewas: 2800, is_default: false }] : [piece(200 + i * 50)];
    const p = await product(name, units);
    if (i === 0) made.milo = p;
  }
  made.gas = (await product("Gas refill", [piece(71400)], 5)).variants[0];
  made.customer = await json(
    await owner.post(server.url + "/api/customers", { data: { name: "Yaw Mensah", phone: "0244 111 222", credit_limit_pesewas: 500 } }),
    201,
  );
  made.supplier = await json(
    await owner.post(server.url + "/api/suppliers", { data: { name: "Kasapreko Ltd", phone: "0302 000 000" } }),
    201,
  );
  made.category = await json(await owner.post(server.url + "/api/expense-categories", { data: { name: "Market trips" } }), 201);
  // The supplier is owed for a delivery, the shop took one sale, and Milo was counted.
  const milo = made.milo.variants[0];
  await post("/api/purchases", {
    supplier_id: made.supplier.id,
    invoice_no: "INV-1",
    purchase_date: await localToday(),
    note: "",
    lines: [{ variant_id: milo.id, sell_unit_id: milo.units[0].id, qty_milli: 12000, unit_cost_pesewas: 300 }],
  });
  await post("/api/sales", {
    lines: [{ variant_id: milo.id, sell_unit_id: milo.units[0].id, qty_milli: 2000, line_discount_pesewas: 0 }],
    cart_discount_pesewas: 0,
    payments: [{ method: "cash", amount_pesewas: 1000 }],
    expected_total_pesewas: 1000,
  });
  await json(
    await owner.post(server.url + "/api/stock/adjustments", {
      data: { variant_id: milo.id, kind: "damage", qty_milli: 1000, reason: "Tin dented on the shelf by a falling crate of Malta" },
    }),
    201,
  );
  await post("/api/expenses", { category_id: made.category.id, method: "cash", amount_pesewas: 1500, note: "Trotro" });
});

after(async () => {
  await chrome?.close();
  await server.dispose();
});

// Today as the server dates its records.
async function localToday() {
  return (await json(await owner.get(server.url + "/api/cashups/today"), 200)).business_date;
}

const cart = (page) => page.getByRole("list", { name: "Cart" });

test("a screen opened while the server is down waits behind the reconnect overlay and keeps the cart", async (t) => {
  // The later tests need the server up, whatever happens here.
  t.after(async () => {
    if (!server.proc) await server.start();
  });
  const page = await ownerPage();
  await page.goto(server.url + "/pos");
  await page.getByRole("button", { name: /^Sugar, / }).click();
  await cart(page).getByText("Sugar").waitFor();
  await page.getByLabel("Quantity for Sugar").fill("3");
  await page.getByRole("button", { name: "Pay GH₵ 7.50" }).waitFor();

  await server.stop();
  // Customers has not been opened on this page: its code is still on the server.
  await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Customers" }).click();
  const overlay = page.getByRole("alertdialog", { name: "Reconnecting" });
  await overlay.waitFor();
  await server.start();
  // A new start with a cart on the page: the bar asks for a reload, the screen loads meanwhile.
  await page.getByText("Tavro restarted. Finish or retry what you were saving, then reload.").waitFor();
  await overlay.waitFor({ state: "detached" });
  await page.getByRole("heading", { name: "Customers", level: 1 }).waitFor();
  await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Sell" }).click();
  await cart(page).getByText("Sugar").waitFor();
  assert.equal(await page.getByLabel("Quantity for Sugar").inputValue(), "3");
  await page.getByRole("button", { name: "Pay GH₵ 7.50" }).waitFor();
  await page.context().close();

  // With nothing to lose the page reloads by itself into the screen asked for.
  const empty = await ownerPage();
  await empty.goto(server.url + "/");
  await empty.getByRole("heading", { name: "Welcome, Ama" }).waitFor();
  await server.stop();
  await empty.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Suppliers" }).click();
  await empty.getByRole("alertdialog", { name: "Reconnecting" }).waitFor();
  const reloaded = empty.waitForEvent("load");
  await server.start();
  await reloaded;
  await empty.getByRole("heading", { name: "Suppliers", level: 1 }).waitFor();
  assert.equal(new URL(empty.url()).pathname, "/suppliers");
  await empty.context().close();
});

test("a day that paid out more MoMo than came in closes on its negative count; counted cash stays at zero or more", async () => {
  const today = await localToday();
  // 714.00 came in by MoMo; 1,100.00 went out by MoMo for a repair.
  await post("/api/sales", {
    lines: [{ variant_id: made.gas.id, sell_unit_id: made.gas.units[0].id, qty_milli: 1000, line_discount_pesewas: 0 }],
    cart_discount_pesewas: 0,
    payments: [{ method: "momo", amount_pesewas: 71400, momo_ref: "IN-1" }],
    expected_total_pesewas: 71400,
  });
  await post("/api/expenses", {
    category_id: made.category.id,
    method: "momo",
    amount_pesewas: 110000,
    momo_ref: "OUT-1",
    note: "Freezer repair",
  });
  const day = await json(await owner.get(server.url + "/api/cashups/" + today), 200);
  assert.equal(day.expected_momo_pesewas, -38600);

  // The server's bounds: MoMo as far below zero as above it, cash never below.
  const close = (body) =>
    owner.post(server.url + `/api/cashups/${today}/close`, {
      data: { opening_float_pesewas: day.opening_float_pesewas, counted_cash_pesewas: 0, counted_momo_pesewas: 0, note: "", ...body },
    });
  for (const [body, message] of [
    [{ counted_momo_pesewas: -1_000_000_001 }, "Counted MoMo must be between -GH₵ 10,000,000.00 and GH₵ 10,000,000.00."],
    [{ counted_momo_pesewas: 1_000_000_001 }, "Counted MoMo must be between -GH₵ 10,000,000.00 and GH₵ 10,000,000.00."],
    [{ counted_cash_pesewas: -1, counted_momo_pesewas: -38600 }, "Amounts must be between GH₵ 0.00 and GH₵ 10,000,000.00."],
  ]) {
    const refused = await json(await close(body), 400);
    assert.deepEqual([refused.error.code, refused.error.message], ["invalid_amount", message], JSON.stringify(body));
  }

  const page = await signedInPage(ids.manager, "1357");
  await page.goto(server.url + "/cashup");
  // The drawer is empty: 5.00 over the expected -5.00, within the threshold.
  assert.equal(day.expected_cash_pesewas, -500);
  await page.getByLabel("Counted cash").fill("0");
  await page.getByLabel("Counted MoMo").fill("-386.00");
  await page.getByRole("button", { name: "Close cash-up" }).click();
  const confirm = page.getByRole("dialog", { name: /^Close / });
  await confirm.getByText("MoMo: counted -GH₵ 386.00, expected -GH₵ 386.00.").waitFor();
  await confirm.getByRole("button", { name: "Close cash-up" }).click();
  await page.getByText("Closed by Efua").waitFor();
  const stored = await json(await owner.get(server.url + "/api/cashups/" + today), 200);
  assert.deepEqual(
    [stored.status, stored.counted_momo_pesewas, stored.variance_momo_pesewas, stored.variance_note],
    ["closed", -38600, 0, ""],
  );
  await json(await owner.post(server.url + `/api/cashups/${today}/reopen`, { data: { reason: "later tests sell today" } }), 200);
  await page.context().close();
});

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
    ["/reports", (p) => p.getByRole("heading", { name: "Reports" })],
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

test("on a laptop, at least six cart lines show without scrolling, each control of a line in reach", async () => {
  const page = await ownerPage();
  await page.goto(server.url + "/pos");
  for (const name of ["Milo", "Sugar", "Rice", "Key Soap", "Milk tin", "Sardines", "Tomato paste", "Corned beef"]) {
    await page.getByRole("button", { name: new RegExp(`^${name}, `) }).click();
    await cart(page).getByText(name, { exact: true }).waitFor();
  }
  await page.getByText("8 lines").waitFor();
  await cart(page).evaluate((ul) => (ul.parentElement.scrollTop = 0));
  const shown = await cart(page).evaluate((ul) => {
    const box = ul.parentElement.getBoundingClientRect();
    return [...ul.querySelectorAll("li[data-line]")].filter((li) => {
      const r = li.getBoundingClientRect();
      return r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
    }).length;
  });
  await screenshot(page, "sell-eight-lines-laptop");
  assert.ok(shown >= 6, `${shown} lines show`);

  // Each control of a line is on top where it is drawn, and Tab walks through them in order.
  const controls = ["One less Milo", "Quantity for Milo", "One more Milo", "Unit for Milo", "Discount", "Remove Milo"];
  const line = cart(page).locator("li[data-line]").first();
  await page.getByRole("button", { name: "One more Milo" }).click();
  await line.getByText("GH₵ 10.00").waitFor();
  for (const name of controls) {
    const c = line.getByRole(/^Quantity/.test(name) ? "textbox" : /^Unit/.test(name) ? "combobox" : "button", { name, exact: true });
    const onTop = await c.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return el.contains(hit);
    });
    assert.ok(onTop, `${name} is covered`);
  }
  await page.getByLabel("Quantity for Milo").focus();
  const order = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press("Tab");
    order.push(await page.evaluate(() => document.activeElement.getAttribute("aria-label") ?? document.activeElement.textContent.trim()));
  }
  assert.deepEqual(order, ["One more Milo", "Unit for Milo", "Discount", "Remove Milo"]);
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Enter");
  await line.getByLabel("Discount for Milo").fill("1");
  await page.getByLabel("Unit for Milo").selectOption({ label: "pack" });
  await line.getByText("GH₵ 55.00").waitFor();
  await page.context().close();
});

test("the owner's nav column never lays one link over another as it scrolls", async () => {
  const page = await ownerPage();
  await page.goto(server.url + "/");
  await page.getByRole("heading", { name: "Welcome, Ama" }).waitFor();
  const nav = page.getByRole("navigation", { name: "Main" }).first();
  const covered = await nav.evaluate(async (el) => {
    const links = [...el.querySelectorAll("a")];
    const scrollers = [el, ...el.querySelectorAll("*")].filter(
      (x) => x.scrollHeight > x.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(x).overflowY),
    );
    const out = new Set();
    for (const s of scrollers) {
      for (let top = 0; top <= s.scrollHeight; top += 24) {
        s.scrollTop = top;
        await new Promise(requestAnimationFrame);
        for (const a of links) {
          const r = a.getBoundingClientRect();
          const x = r.left + r.width / 2;
          const y = r.top + r.height / 2;
          // Only where the link's own scroll box shows it.
          let box = a.parentElement;
          while (box && !scrollers.includes(box)) box = box.parentElement;
          const clip = (box ?? el).getBoundingClientRect();
          if (y < clip.top || y >= clip.bottom || y >= window.innerHeight) continue;
          const hit = document.elementFromPoint(x, y);
          if (!a.contains(hit)) out.add(`${a.textContent.trim()} under ${hit?.closest("a")?.textContent.trim() ?? hit?.tagName}`);
        }
      }
    }
    return [...out];
  });
  assert.deepEqual(covered, []);
  await page.context().close();
});

test("the approval dialog dims the payment sheet behind it", async () => {
  const page = await signedInPage(ids.cashier, "2468");
  await page.goto(server.url + "/pos");
  await page.getByRole("button", { name: /^Rice, / }).click();
  await page.getByLabel("Quantity for Rice").fill("4");
  await page.keyboard.press("F4");
  const picker = page.getByRole("dialog", { name: "Customer" });
  await picker.getByRole("combobox", { name: "Find customer" }).fill("yaw");
  await picker.getByRole("option", { name: /Yaw Mensah/ }).waitFor();
  await page.keyboard.press("Enter");
  await page.keyboard.press("Control+Enter");
  const payment = page.getByRole("dialog", { name: "Payment" });
  await page.getByLabel("On credit").fill("12.00");
  await payment.getByRole("button", { name: "Complete sale" }).click();
  await page.getByRole("dialog", { name: "Manager approval" }).waitFor();
  await screenshot(page, "approval-over-payment-laptop");
  // A point of the payment sheet away from the approval dialog lies under a scrim.
  const hit = await page.evaluate(() => {
    const sheets = document.querySelectorAll('[data-slot="dialog-content"]');
    const [pay, approval] = [sheets[0], sheets[sheets.length - 1]];
    const r = pay.getBoundingClientRect();
    const a = approval.getBoundingClientRect();
    const x = Math.max(r.left, a.right) + (r.right - Math.max(r.left, a.right)) / 2;
    const el = document.elementFromPoint(x, r.top + 20);
    return [sheets.length, el?.getAttribute("data-slot") ?? el?.tagName, pay.contains(el)];
  });
  assert.deepEqual(hit, [2, "dialog-overlay", false]);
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
