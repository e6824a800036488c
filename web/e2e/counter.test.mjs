// The Sell screen as a cashier with a barcode scanner uses it, keyboard
// only, at a shop laptop's and a phone's size: where the focus is, what an
// unknown code does, which item a word rings up, whether the newest line
// and the reason a button is disabled are in sight, and whether the status
// colours can be read.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { PHONE, Server, fillCatalogue, fillerVariants, launchBrowser, screenshot } from "./harness.mjs";

const LAPTOP = { width: 1366, height: 768 };
const server = new Server();
let chrome;
let page;
const ids = {};

async function json(res, status) {
  const text = await res.text();
  assert.equal(res.status(), status, text);
  return JSON.parse(text);
}

before(async () => {
  await server.start();
  chrome = await launchBrowser();
  const owner = (await chrome.browser.newContext()).request;
  await json(
    await owner.post(server.url + "/api/setup", {
      data: { shop_name: "Ama's Corner", shop_phone: "", owner_name: "Ama", owner_pin: "482913" },
    }),
    201,
  );
  ids.cashier = (await json(await owner.post(server.url + "/api/users", { data: { name: "Kofi", role: "cashier", pin: "2468" } }), 201)).id;
  ids.manager = (await json(await owner.post(server.url + "/api/users", { data: { name: "Efua", role: "manager", pin: "1357" } }), 201)).id;
  // Managers may give up to 10% off.
  const caps = { cashier: 0, manager: 1000, owner: null };
  await json(
    await owner.put(server.url + "/api/pos/settings", { data: { receipt_width: 80, receipt_footer: "", discount_caps: caps } }),
    200,
  );
  const product = (name, sku, { aliases = [], stock = 20, reorder = 0 } = {}) =>
    owner.post(server.url + "/api/products", {
      data: {
        name,
        base_unit: "piece",
        aliases,
        variants: [
          {
            name: "",
            sku,
            reorder_level_milli: reorder * 1000,
            units: [{ name: "piece", factor_milli: 1000, price_pesewas: 500, is_default: true }],
            opening: { qty_milli: stock * 1000, cost_pesewas_per_base: 250 },
          },
        ],
      },
    });
  // "oil" is inside the first two names and the whole of the third's alias.
  for (const [name, sku, extra] of [
    ["Mosquito coil", "6001000000001"],
    ["Toilet roll", "6001000000002"],
    ["Vegetable oil", "6001000000003", { aliases: ["oil"] }],
    ["Sardines", "6001000000004", { stock: 2, reorder: 5 }],
  ]) {
    await json(await product(name, sku, extra), 201);
  }
  for (let i = 1; i <= 10; i++) await json(await product(`Biscuit ${i}`, `500000000000${i - 1}`), 201);
  if (fillerVariants > 0) await fillCatalogue(owner, server.url, fillerVariants);

  const ctx = await chrome.browser.newContext({ viewport: LAPTOP });
  await json(await ctx.request.post(server.url + "/api/auth/login", { data: { user_id: ids.cashier, pin: "2468" } }), 200);
  page = await ctx.newPage();
});

after(async () => {
  await chrome?.close();
  await server.dispose();
});

const search = () => page.getByRole("combobox", { name: "Search products" });
const cart = () => page.getByRole("list", { name: "Cart" });
const payment = () => page.getByRole("dialog", { name: "Payment" });

// A scanner: the code typed fast, then Enter, wherever the focus is.
async function scan(code) {
  await page.keyboard.type(code, { delay: 5 });
  await page.keyboard.press("Enter");
}

// The cart's newest line is scrolled into sight once the frame that holds
// it has been laid out: waits for it to stand inside the viewport and above
// the bottom of the cart's box, or on a phone above the Pay button.
function newestLineInSight(above) {
  return page.waitForFunction((above) => {
    const lines = document.querySelectorAll('[aria-label="Cart"] li');
    const line = lines[lines.length - 1]?.getBoundingClientRect();
    const limit =
      above === "pay"
        ? [...document.querySelectorAll("button")].find((b) => b.textContent.startsWith("Pay"))?.getBoundingClientRect().top
        : document.querySelector('[data-slot="cart-lines"]')?.getBoundingClientRect().bottom;
    return line !== undefined && limit !== undefined && line.top >= 0 && line.bottom <= limit + 1;
  }, above);
}

async function emptyTheCart() {
  while ((await page.getByRole("button", { name: /^Remove / }).count()) > 0) {
    await page
      .getByRole("button", { name: /^Remove / })
      .first()
      .press("Enter");
  }
  await page.getByText("Nothing in the cart yet.").waitFor();
}

test("the first scan after opening goes into the search, with no click first", async () => {
  await page.goto(server.url + "/pos");
  await page.getByRole("button", { name: /^Sardines, / }).waitFor();
  await scan("6001000000004");
  await cart().getByText("Sardines").waitFor();
  assert.equal(await search().inputValue(), "");
  await screenshot(page, "counter-laptop");
});

test("an unknown code is named and selected, so the next scan replaces it", async () => {
  await scan("6031234599999");
  await page.getByRole("status").filter({ hasText: "No item matches 6031234599999" }).waitFor();
  assert.deepEqual(await search().evaluate((el) => [el.value, el.selectionStart, el.selectionEnd]), ["6031234599999", 0, 13]);
  await scan("6001000000001");
  await cart().getByText("Mosquito coil").waitFor();
  assert.equal(await search().inputValue(), "");
  assert.equal(await page.getByText("No item matches").count(), 0);
});

test("a word that is the whole of an alias rings up that item", async () => {
  await emptyTheCart();
  await page.keyboard.press("F2");
  await scan("oil");
  await cart().getByText("Vegetable oil").waitFor();
  assert.deepEqual(
    await cart()
      .locator("li")
      .allInnerTexts()
      .then((t) => t.map((s) => s.split("\n")[0])),
    ["Vegetable oil"],
  );
});

test("after ten scans the newest line is in sight and the cart counts its lines", async () => {
  await emptyTheCart();
  await page.keyboard.press("F2");
  for (let i = 0; i < 10; i++) {
    await scan(`500000000000${i}`);
    await cart()
      .getByText(`Biscuit ${i + 1}`, { exact: true })
      .waitFor();
  }
  await page.getByText("10 lines").waitFor();
  await newestLineInSight("cart");
  const [line, box] = await Promise.all([cart().locator("li").last().boundingBox(), page.locator("[data-slot=cart-lines]").boundingBox()]);
  assert.ok(
    line.y >= box.y && line.y + line.height <= box.y + box.height + 1,
    `line ${JSON.stringify(line)} outside ${JSON.stringify(box)}`,
  );
  await screenshot(page, "counter-ten-lines");

  // On a phone the page scrolls instead, and the newest line stops above
  // the fixed bar with the total and Pay.
  await page.setViewportSize(PHONE);
  await scan("6001000000002");
  await cart().getByText("Toilet roll").waitFor();
  await page.getByText("11 lines").waitFor();
  await newestLineInSight("pay");
  const [newest, pay] = await Promise.all([
    cart().locator("li").last().boundingBox(),
    page.getByRole("button", { name: /^Pay/ }).boundingBox(),
  ]);
  assert.ok(newest.y >= 0 && newest.y + newest.height <= pay.y, `line ${JSON.stringify(newest)}, Pay at ${pay.y}`);
  await screenshot(page, "counter-eleven-lines-phone");
  await page.setViewportSize(LAPTOP);
});

for (const [label, size] of [
  ["a laptop", LAPTOP],
  ["a phone", PHONE],
]) {
  test(`on ${label} the reason Complete sale is disabled is in sight`, async () => {
    await page.setViewportSize(size);
    await page.keyboard.press("F9");
    await payment().waitFor();
    await page.getByLabel("MoMo amount").fill("1000");
    const reason = payment().getByText("MoMo and bank can't be more than the total.");
    await reason.waitFor();
    assert.equal(await payment().getByRole("button", { name: "Complete sale" }).isDisabled(), true);
    const box = await reason.boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= size.height, `reason at ${box.y}..${box.y + box.height} of ${size.height}`);
    await screenshot(page, `counter-payment-reason-${size.width}`);
    await page.getByRole("button", { name: "Cancel" }).press("Enter");
    await payment().waitFor({ state: "detached" });
    await page.setViewportSize(LAPTOP);
  });
}

// The contrast of a text with what is drawn behind it, as WCAG counts it;
// any CSS colour is turned into sRGB by painting it.
function contrastOf(el) {
  const rgb = (css) => {
    const c = document.createElement("canvas").getContext("2d");
    c.fillStyle = css;
    c.fillRect(0, 0, 1, 1);
    return [...c.getImageData(0, 0, 1, 1).data];
  };
  let back = el;
  while (back && rgb(getComputedStyle(back).backgroundColor)[3] === 0) back = back.parentElement;
  const lum = ([r, g, b]) => {
    const f = (v) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const [a, b] = [lum(rgb(getComputedStyle(el).color)), lum(rgb(getComputedStyle(back ?? document.body).backgroundColor))].sort(
    (x, y) => y - x,
  );
  return (a + 0.05) / (b + 0.05);
}

test("the status colours read at 4.5:1 or better", async () => {
  const readable = async (name, mark) => {
    const ratio = await mark.evaluate(contrastOf);
    assert.ok(ratio >= 4.5, `${name} reads at ${ratio.toFixed(2)}:1`);
  };
  await readable("Low stock", page.getByRole("button", { name: /^Sardines, / }).getByText("Low stock"));
  await page.keyboard.press("F9");
  await payment().waitFor();
  await page.getByLabel("Cash received").fill("1");
  await readable("Remaining", payment().getByText("Remaining"));
  await page.getByRole("button", { name: "Cancel" }).press("Enter");
  await payment().waitFor({ state: "detached" });
});

test("after unlocking, the next scan goes into the search again", async () => {
  await page.getByRole("button", { name: "Lock" }).click();
  await page.getByRole("heading", { name: "Locked" }).waitFor();
  await page.keyboard.type("2468");
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Locked" }).waitFor({ state: "detached" });
  await scan("6001000000002");
  await cart().getByText("Toilet roll").waitFor();
  assert.equal(await search().inputValue(), "");
});

test("on a phone the reason Pay is disabled sits beside it, not behind the total bar", async () => {
  const ctx = await chrome.browser.newContext({ viewport: PHONE });
  try {
    await json(await ctx.request.post(server.url + "/api/auth/login", { data: { user_id: ids.manager, pin: "1357" } }), 200);
    const p = await ctx.newPage();
    await p.goto(server.url + "/pos");
    await p.getByRole("button", { name: /^Sardines, / }).waitFor();
    await p.keyboard.type("6001000000004", { delay: 5 });
    await p.keyboard.press("Enter");
    await p.getByRole("button", { name: "Add discount" }).click();
    await p.getByLabel("Cart discount").fill("50%");
    const reason = p.getByRole("alert").filter({ hasText: "That discount is more than your limit of 10%." });
    await reason.waitFor();
    const pay = p.getByRole("button", { name: /^Pay/ });
    assert.equal(await pay.isDisabled(), true);
    const [r, b] = [await reason.boundingBox(), await pay.boundingBox()];
    assert.ok(r.y >= 0 && r.y + r.height <= b.y && b.y + b.height <= PHONE.height, `reason ${JSON.stringify(r)}, Pay ${JSON.stringify(b)}`);
    // Nothing of the page covers it.
    const onTop = await reason.evaluate((el) => {
      const box = el.getBoundingClientRect();
      return el.contains(document.elementFromPoint(box.left + 4, box.top + box.height / 2));
    });
    assert.ok(onTop, "the reason is not covered");
    await screenshot(p, "counter-discount-reason-phone");
  } finally {
    await ctx.close();
  }
});
