// The settings page in a real browser against the real program: the
// counter form sends only what changed, a cashier's limit saved here holds
// on Sell, the receipt printer (a network printer played by a socket of the
// test), and what a manager and a cashier see of the page.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, before, test } from "node:test";
import { DESKTOP, PHONE, Server, json, launchBrowser, screenshot, shopWithStaff, signedInPage, toast } from "./harness.mjs";

const server = new Server();
let chrome;
let api; // signed in as the owner
let ids; // the users' ids by role

const pageAs = (who, pin, viewport = DESKTOP) => signedInPage(chrome.browser, server.url, ids[who], pin, viewport);
const counter = (page) => page.getByRole("form", { name: "At the counter" });
const saveCounter = (page) => counter(page).getByRole("button", { name: "Save", exact: true });

// The settings writes the page sends, with their bodies.
function watchWrites(page) {
  const seen = [];
  page.on("request", (r) => {
    const path = new URL(r.url()).pathname;
    if (r.method() === "PUT" && (path === "/api/pos/settings" || path === "/api/cashup-settings")) {
      seen.push({ path, body: r.postDataJSON() });
    }
  });
  return seen;
}

// The owner's page with the counter form loaded (its Save comes on).
async function ownerSettings() {
  const page = await pageAs("owner", "482913");
  await page.goto(server.url + "/settings");
  await counter(page).locator('button[type="submit"]:not([disabled])').waitFor();
  await counter(page).getByLabel("Cash-up variance threshold (GH₵)").and(page.locator(":enabled")).waitFor();
  return page;
}

before(async () => {
  await server.start();
  chrome = await launchBrowser();
  ({ api, ids } = await shopWithStaff(chrome.browser, server, [
    ["Efua", "manager", "1357"],
    ["Kojo", "cashier", "2468"],
  ]));
  await json(
    await api.post(server.url + "/api/products", {
      data: {
        name: "Rice bag",
        base_unit: "piece",
        variants: [
          {
            name: "",
            sku: "6001000000009",
            units: [{ name: "piece", factor_milli: 1000, price_pesewas: 10000, is_default: true }],
            opening: { qty_milli: 20_000, cost_pesewas_per_base: 6000 },
          },
        ],
      },
    }),
    201,
  );
});

after(async () => {
  await chrome?.close();
  await server.dispose();
});

test("the counter form sends only what changed, and refuses limits and thresholds out of range", async () => {
  const page = await ownerSettings();
  const form = counter(page);
  const writes = watchWrites(page);
  await screenshot(page, "settings-owner-desktop");
  await page.setViewportSize(PHONE);
  await screenshot(page, "settings-owner-phone");
  await page.setViewportSize(DESKTOP);

  // Refused before anything is sent.
  for (const [label, text, message] of [
    ["Cashier discount limit (%)", "12.345", "Enter a limit between 0 and 100, with at most 2 decimals."],
    ["Manager discount limit (%)", "101", "Enter a limit between 0 and 100, with at most 2 decimals."],
    ["Cash-up variance threshold (GH₵)", "100000.01", "Enter a threshold between GH₵ 0.00 and GH₵ 100,000.00."],
    ["Cash-up variance threshold (GH₵)", "", "Enter a threshold between GH₵ 0.00 and GH₵ 100,000.00."],
  ]) {
    const field = form.getByLabel(label);
    const was = await field.inputValue();
    await field.fill(text);
    await saveCounter(page).click();
    await form.getByRole("alert").filter({ hasText: message }).waitFor();
    await field.fill(was);
  }
  assert.deepEqual(writes, []);

  // Only the threshold changed: only the threshold is sent. The header's
  // "Saved ✓" shows for it, on one line (read the moment it appears, as it
  // goes again after 1.5 s).
  await page.evaluate(() => {
    window.__savedPillLines = new Promise((resolve) => {
      const watch = new MutationObserver(() => {
        const pill = [...document.querySelectorAll("[role=status] span")].find((s) => s.textContent === "Saved ✓");
        if (!pill) return;
        watch.disconnect();
        const text = document.createRange();
        text.selectNodeContents(pill);
        resolve(new Set([...text.getClientRects()].map((r) => Math.round(r.top))).size);
      });
      watch.observe(document.body, { childList: true, subtree: true });
    });
  });
  await form.getByLabel("Cash-up variance threshold (GH₵)").fill("35");
  const threshold = page.waitForResponse((r) => r.url().endsWith("/api/cashup-settings") && r.request().method() === "PUT");
  await saveCounter(page).click();
  assert.equal((await threshold).status(), 200);
  await toast(page, "Settings saved").waitFor();
  assert.equal(await page.evaluate(() => window.__savedPillLines), 1, "the Saved pill keeps to one line");
  assert.deepEqual(writes, [{ path: "/api/cashup-settings", body: { variance_threshold_pesewas: 3500 } }]);
  const cashup = await json(await api.get(server.url + "/api/cashup-settings"), 200);
  assert.equal(cashup.variance_threshold_pesewas, 3500);

  // Nothing changed: the till's settings are saved as they are, with the
  // owner's limit as stored.
  const stored = await json(await api.get(server.url + "/api/pos/settings"), 200);
  writes.length = 0;
  const pos = page.waitForResponse((r) => r.url().endsWith("/api/pos/settings") && r.request().method() === "PUT");
  await saveCounter(page).click();
  assert.equal((await pos).status(), 200);
  assert.deepEqual(writes, [
    {
      path: "/api/pos/settings",
      body: { receipt_width: stored.receipt_width, receipt_footer: stored.receipt_footer, discount_caps: stored.discount_caps },
    },
  ]);
  await page.context().close();
});

test("a cashier's discount limit of 5 saved here caps the cashier at 5% on Sell", async () => {
  const page = await ownerSettings();
  const form = counter(page);
  await form.getByRole("radio", { name: "58 mm" }).check();
  await form.getByLabel("Footer text").fill("  Thank you for shopping  ");
  await form.getByLabel("Cashier discount limit (%)").fill("5");
  await saveCounter(page).click();
  await toast(page, "Settings saved").waitFor();
  // The server trims the footer; the form shows what it kept.
  assert.equal(await form.getByLabel("Footer text").inputValue(), "Thank you for shopping");
  const stored = await json(await api.get(server.url + "/api/pos/settings"), 200);
  assert.equal(stored.receipt_width, 58);
  assert.equal(stored.discount_caps.cashier, 500);
  await page.context().close();

  const till = await pageAs("cashier", "2468");
  await till.goto(server.url + "/pos");
  await till.getByRole("combobox").waitFor();
  await till.keyboard.type("6001000000009", { delay: 5 });
  await till.keyboard.press("Enter");
  await till.getByRole("list", { name: "Cart" }).getByText("Rice bag").waitFor();
  await till.getByRole("button", { name: "Add discount" }).click();
  await till.getByLabel("Cart discount").fill("6%");
  const pay = till.getByRole("button", { name: /^Pay/ });
  await till.getByRole("alert").filter({ hasText: "That discount is more than your limit of 5%." }).waitFor();
  assert.equal(await pay.isDisabled(), true);
  await screenshot(till, "settings-cashier-cap");
  await till.getByLabel("Cart discount").fill("5%");
  await till.getByRole("button", { name: "Pay GH₵ 95.00" }).and(till.locator(":enabled")).waitFor();
  await till.context().close();
});

test("the receipt printer: the test page waits until the printer is saved", async () => {
  // A network printer played by a socket: it takes the test page's bytes.
  const received = [];
  let gotPage;
  const arrived = new Promise((r) => (gotPage = r));
  const printer = createServer((socket) => {
    const chunks = [];
    socket.on("data", (d) => chunks.push(d));
    socket.on("end", () => {
      received.push(Buffer.concat(chunks));
      gotPage();
    });
  });
  await new Promise((r) => printer.listen(0, "127.0.0.1", r));
  const address = `127.0.0.1:${printer.address().port}`;
  try {
    const page = await ownerSettings();
    const card = page.getByRole("region", { name: "Receipt printer" });
    const testPage = card.getByRole("button", { name: "Print test page" });
    const type = card.getByLabel("Printer type");
    await type.and(page.locator(":enabled")).waitFor();
    assert.equal(await type.inputValue(), "none");
    assert.equal(await testPage.isDisabled(), true, "nothing to test with no printer");

    await type.selectOption("network");
    await card.getByLabel("Printer IP address").fill(address);
    assert.equal(await testPage.isDisabled(), true);
    await card.locator('[title="Save first"]').waitFor();
    await card.getByRole("button", { name: "Save printer" }).click();
    await toast(page, "Printer saved").waitFor();
    await testPage.and(page.locator(":enabled")).waitFor();
    assert.equal(await card.locator('[title="Save first"]').count(), 0);
    const saved = await json(await api.get(server.url + "/api/printer"), 200);
    assert.deepEqual(saved, { kind: "network", address, queue: "", auto_print: true });

    await testPage.click();
    await toast(page, "Test page sent").waitFor();
    await arrived;
    assert.ok(received[0].length > 0, "the printer got the test page");

    // Switching to USB without saving: test again only once saved.
    await type.selectOption("usb");
    await card.getByLabel("USB printer").waitFor();
    assert.equal(await testPage.isDisabled(), true);
    await card.locator('[title="Save first"]').waitFor();
    await card.getByLabel("Print automatically after each sale").waitFor();
    await screenshot(page, "settings-printer-usb");
    await page.context().close();
  } finally {
    printer.close();
  }
});

test("a manager sees the backups and nothing of the owner's; a cashier can't open the page", async () => {
  const page = await pageAs("manager", "1357");
  await page.goto(server.url + "/settings");
  await page.getByRole("region", { name: "Backups", exact: true }).getByRole("button", { name: "Back up now" }).waitFor();
  for (const heading of ["At the counter", "Devices"]) {
    assert.equal(await page.getByRole("heading", { name: heading }).count(), 0, heading);
  }
  for (const card of ["Receipt", "Discount limits", "Cash-up", "Receipt printer", "Cloud backup", "Recovery key", "Diagnostics"]) {
    assert.equal(await page.getByRole("region", { name: card, exact: true }).count(), 0, card);
  }
  assert.equal(await page.getByRole("link", { name: "Download diagnostics" }).count(), 0);
  await screenshot(page, "settings-manager-desktop");
  await page.context().close();

  const till = await pageAs("cashier", "2468");
  await till.goto(server.url + "/settings");
  await till.waitForURL(server.url + "/");
  const nav = till.getByRole("navigation", { name: "Main" });
  await nav.getByRole("link", { name: "Sales" }).waitFor();
  assert.equal(await nav.getByRole("link", { name: "Settings" }).count(), 0);
  await till.context().close();
});
