// The settings page's "Other devices" card in a real browser against the
// real program: LAN mode switched with its confirmation (the server restarts
// on the port it had, so it listens on a fixed one) and the addresses shown
// with a QR code each. Also the updates card of a build without a release
// channel (updates.test.mjs has one with a channel).
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { PHONE, START_LIMIT, Server, WAIT_LIMIT, artifacts, freePort, json, launchBrowser, signedInPage } from "./harness.mjs";

const OWNER_PIN = "482913";
const shop = new Server();
let chrome;
let ownerId;

before(async () => {
  shop.port = await freePort();
  await shop.start();
  chrome = await launchBrowser();
  const ctx = await chrome.browser.newContext();
  await json(
    await ctx.request.post(shop.url + "/api/setup", {
      data: { shop_name: "Ama's Corner", shop_phone: "", owner_name: "Ama", owner_pin: OWNER_PIN },
    }),
    201,
  );
  ownerId = (await json(await ctx.request.get(shop.url + "/api/auth/users"), 200)).find((t) => t.role === "owner").id;
  await ctx.close();
});

after(async () => {
  await chrome?.close();
  await shop.dispose();
});

const devicesCard = (page) => page.getByRole("region", { name: "Other devices" });

test("two addresses of the shop's network show two QR codes, each labelled with its address", async () => {
  const page = await signedInPage(chrome.browser, shop.url, ownerId, OWNER_PIN, PHONE);
  const urls = [`http://10.0.0.7:${shop.port}`, `http://192.168.1.10:${shop.port}`];
  await page.route("**/api/system/lan", (route) =>
    route.request().method() === "GET" ? route.fulfill({ json: { enabled: true, port: shop.port, urls } }) : route.abort(),
  );
  await page.goto(shop.url + "/settings");
  const card = devicesCard(page);
  await card.getByLabel("Allow other devices on this network").and(page.locator(":checked")).waitFor();
  for (const url of urls) {
    const item = card.getByRole("listitem").filter({ hasText: url });
    const qr = item.getByRole("img", { name: "QR code for " + url });
    await qr.waitFor();
    const drawn = await qr.evaluate((img) => ({ src: img.src.slice(0, 22), w: img.naturalWidth, h: img.naturalHeight }));
    assert.deepEqual(drawn, { src: "data:image/png;base64,", w: 160, h: 160 }, url);
  }
  assert.equal(await card.getByRole("img").count(), 2);
  const [a, b] = await card.getByRole("img").evaluateAll((imgs) => imgs.map((i) => i.src));
  assert.notEqual(a, b, "each address has its own code");
  await card.scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(artifacts, "other-devices-phone.png") });
  await page.context().close();
});

test("LAN mode is switched on and off after confirming; the server restarts and the page comes back", async () => {
  const page = await signedInPage(chrome.browser, shop.url, ownerId, OWNER_PIN);
  const puts = [];
  page.on("request", (r) => r.method() === "PUT" && r.url().endsWith("/api/system/lan") && puts.push(r.postDataJSON()));
  await page.goto(shop.url + "/settings");
  const card = devicesCard(page);
  const box = card.getByLabel("Allow other devices on this network");
  await box.and(page.locator(":enabled")).waitFor();
  assert.equal(await box.isChecked(), false);

  // Cancelling leaves the box as it was and sends nothing.
  await box.click();
  const confirm = page.getByRole("dialog", { name: "Turn on other devices" });
  await confirm.getByText("All devices will reconnect. Continue?").waitFor();
  await confirm.getByRole("button", { name: "Cancel" }).click();
  await confirm.waitFor({ state: "hidden" });
  assert.equal(await box.isChecked(), false);
  assert.deepEqual(puts, []);

  for (const [on, title] of [
    [true, "Turn on other devices"],
    [false, "Turn off other devices"],
  ]) {
    const boot = (await json(await page.request.get(shop.url + "/api/health"), 200)).boot;
    await page.evaluate(() => (window.__before_switch = true));
    await box.click();
    const reloaded = page.waitForEvent("load", { timeout: START_LIMIT + WAIT_LIMIT });
    await page.getByRole("dialog", { name: title }).getByRole("button", { name: "Continue" }).click();
    await page.getByRole("alertdialog", { name: "Reconnecting" }).getByText("Tavro is restarting.", { exact: false }).waitFor();
    await reloaded;
    assert.equal(await page.evaluate(() => window.__before_switch), undefined, "the page was loaded anew");
    await box
      .and(page.locator(on ? ":checked" : ":not(:checked)"))
      .and(page.locator(":enabled"))
      .waitFor();
    assert.notEqual((await json(await page.request.get(shop.url + "/api/health"), 200)).boot, boot);
    const lan = await json(await page.request.get(shop.url + "/api/system/lan"), 200);
    assert.equal(lan.enabled, on);
    if (!on) assert.deepEqual(lan.urls, []);
    // Whatever addresses this computer has are the ones shown.
    for (const url of lan.urls) await card.getByRole("img", { name: "QR code for " + url }).waitFor();
    assert.equal(await card.getByRole("img").count(), lan.urls.length);
  }
  assert.deepEqual(puts, [{ enabled: true }, { enabled: false }]);
  await page.context().close();
});

test("a build without a release channel says updates are off and offers no check", async () => {
  const page = await signedInPage(chrome.browser, shop.url, ownerId, OWNER_PIN);
  await page.goto(shop.url + "/settings");
  const card = page.getByRole("region", { name: "About & updates" });
  const { current, enabled } = await json(await page.request.get(shop.url + "/api/system/update"), 200);
  assert.equal(enabled, false);
  await card.getByText(current === "dev" ? "Tavro (development build)" : "Tavro " + current, { exact: true }).waitFor();
  await card.getByText("Updates are off in this build.").waitFor();
  assert.equal(await card.getByRole("button").count(), 0);
  await page.context().close();
});
