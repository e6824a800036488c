// Backups in a real browser against the real program: backing up, the cloud
// settings, the recovery key behind the lock and restoring a snapshot (the
// setup wizard's side is in backups_wizard.test.mjs). A restore restarts the
// server where it was, so the server listens on a fixed port.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { PHONE, START_LIMIT, Server, WAIT_LIMIT, freePort, json, launchBrowser, screenshot, signedInPage } from "./harness.mjs";

const LAPTOP = { width: 1366, height: 768 };
const OWNER_PIN = "482913";

const shop = new Server();
let chrome;
let api; // a request context signed in as the owner of `shop`
let ownerId;

// A page signed in on the shop at the laptop's size.
const pageAs = (userId, pin) => signedInPage(chrome.browser, shop.url, userId, pin, LAPTOP);

async function product(name) {
  const unit = { name: "piece", factor_milli: 1000, price_pesewas: 500, is_default: true };
  return json(
    await api.post(shop.url + "/api/products", { data: { name, base_unit: "piece", variants: [{ name: "", units: [unit] }] } }),
    201,
  );
}

async function signIn(page, name, pin) {
  await page.getByRole("button", { name: new RegExp(`^${name} `) }).click();
  await page.getByText(`Hi ${name}, enter your PIN`).waitFor();
  await page.keyboard.type(pin);
  await page.keyboard.press("Enter");
}

before(async () => {
  shop.port = await freePort();
  await shop.start();
  chrome = await launchBrowser();
  api = (await chrome.browser.newContext()).request;
  await json(
    await api.post(shop.url + "/api/setup", {
      data: { shop_name: "Ama's Corner", shop_phone: "", owner_name: "Ama", owner_pin: OWNER_PIN },
    }),
    201,
  );
  ownerId = (await json(await api.get(shop.url + "/api/auth/users"), 200)).find((t) => t.role === "owner").id;
});

after(async () => {
  await chrome?.close();
  await shop.dispose();
});

test("backing up twice in a row: the second time nothing changed", async () => {
  const page = await pageAs(ownerId, OWNER_PIN);
  await page.goto(shop.url + "/settings");
  const card = page.getByRole("region", { name: "Backups" });
  await card.getByRole("button", { name: "Back up now" }).click();
  // The first backup may find the background one made already.
  await page
    .getByText(/^(Backup saved|Nothing changed since the last backup)$/)
    .first()
    .waitFor();
  await card.getByText(/^Last backup \d\d:\d\d today$/).waitFor();
  await card
    .getByRole("button", { name: /^Restore backup from \d\d:\d\d today$/ })
    .first()
    .waitFor();

  await card.getByRole("button", { name: "Back up now" }).click();
  await page.getByText("Nothing changed since the last backup").last().waitFor();
  assert.equal(await card.getByRole("link", { name: "Download backup for USB" }).getAttribute("href"), "/api/backup/export");
  await screenshot(page, "backups-desktop");
  await page.setViewportSize(PHONE);
  await screenshot(page, "backups-phone");
  await page.context().close();
});

test("a manager backs up but sees no download, restore, cloud or recovery key", async () => {
  const manager = await json(await api.post(shop.url + "/api/users", { data: { name: "Efua", role: "manager", pin: "1357" } }), 201);
  const page = await pageAs(manager.id, "1357");
  await page.goto(shop.url + "/settings");
  const card = page.getByRole("region", { name: "Backups" });
  await card.getByText(/^Last backup /).waitFor();
  await card.getByRole("button", { name: "Back up now" }).waitFor();
  for (const name of ["Download backup for USB", "Restore from a file…", "Earlier backups"]) {
    assert.equal(await page.getByText(name).count(), 0, name);
  }
  assert.equal(await page.getByRole("region", { name: "Cloud backup" }).count(), 0);
  assert.equal(await page.getByRole("region", { name: "Recovery key" }).count(), 0);
  await page.context().close();
});

test("the cloud form saved without a secret leaves it out and keeps the stored one", async () => {
  await json(
    await api.put(shop.url + "/api/backup/cloud", {
      data: {
        enabled: false,
        endpoint: "https://s3.example.com",
        region: "eu-west-1",
        bucket: "ama-shop",
        prefix: "tavro",
        access_key_id: "AKIDEXAMPLE",
        secret_access_key: "wJalrXUtnFEMI",
      },
    }),
    200,
  );
  const page = await pageAs(ownerId, OWNER_PIN);
  await page.goto(shop.url + "/settings");
  const card = page.getByRole("region", { name: "Cloud backup" });
  const secret = card.getByLabel("Secret access key");
  // Loaded: the buttons come on.
  await page.locator('[data-card="cloud"] button[type="submit"]:not([disabled])').waitFor();
  assert.equal(await card.getByLabel("Bucket").inputValue(), "ama-shop");
  assert.equal(await secret.getAttribute("placeholder"), "•••••• (saved)");
  assert.equal(await secret.inputValue(), "");

  await card.getByLabel("Folder prefix").fill("tavro/till");
  const put = page.waitForRequest((r) => r.method() === "PUT" && r.url().endsWith("/api/backup/cloud"));
  await card.getByRole("button", { name: "Save cloud backup settings" }).click();
  const body = (await put).postDataJSON();
  assert.deepEqual(body, {
    enabled: false,
    endpoint: "https://s3.example.com",
    region: "eu-west-1",
    bucket: "ama-shop",
    prefix: "tavro/till",
    access_key_id: "AKIDEXAMPLE",
  });
  await page.getByText("Cloud backup settings saved").waitFor();
  const stored = await json(await api.get(shop.url + "/api/backup/cloud"), 200);
  assert.equal(stored.prefix, "tavro/till");
  assert.equal(stored.secret_set, true, "the stored secret stays");
  await page.context().close();
});

test("the recovery key is hidden again when the screen locks", async () => {
  const page = await pageAs(ownerId, OWNER_PIN);
  await page.goto(shop.url + "/settings");
  const card = page.getByRole("region", { name: "Recovery key" });
  await card.getByRole("button", { name: "Show recovery key" }).click();
  const done = card.getByRole("button", { name: "Done" });
  await done.waitFor();
  const key = (await card.locator("[data-key-print]").textContent()).trim();
  assert.ok(key.length >= 20, key);
  assert.equal(await done.isDisabled(), true, "not before it is ticked");
  await card.getByLabel("I have written this down and will keep it safe").check();
  await screenshot(page, "recovery-key-desktop");

  await page.getByRole("button", { name: "Lock" }).click();
  await page.getByText("Ama, enter your PIN to continue").waitFor();
  assert.equal(await page.getByText(key).count(), 0, "the key is not in the page behind the lock");
  await page.keyboard.type(OWNER_PIN);
  await page.keyboard.press("Enter");
  await card.getByRole("button", { name: "Show recovery key" }).waitFor();
  assert.equal(await page.getByText(key).count(), 0);
  await page.context().close();
});

test("a restore from a snapshot, confirmed by the shop's name, restarts into the shop as it was", async () => {
  await product("Kept soap");
  const made = await json(await api.post(shop.url + "/api/backup/now", { data: {} }), 200);
  assert.equal(made.created, true);
  await product("Lost soap");

  const page = await pageAs(ownerId, OWNER_PIN);
  await page.goto(shop.url + "/settings");
  await page.evaluate(() => (window.__before_restore = true));
  const card = page.getByRole("region", { name: "Backups" });
  const dialog = page.getByRole("dialog", { name: "Restore a backup" });
  // Opens the dialog on the newest snapshot; gives the preview it staged.
  const openRestore = async () => {
    const staging = page.waitForResponse((r) => r.url().endsWith("/api/backup/restore/local"));
    await card
      .getByRole("button", { name: /^Restore backup from / })
      .first()
      .click();
    const seen = await json(await staging, 200);
    await dialog.getByRole("heading", { name: "Ama's Corner" }).waitFor();
    return seen;
  };

  // Another tab stages a backup while this one's preview is open: the
  // confirmation names the preview it saw, so nothing is applied.
  const seen = await openRestore();
  const other = await json(await api.post(shop.url + "/api/backup/restore/local", { data: { name: made.snapshot.name } }), 200);
  assert.notEqual(other.staged_id, seen.staged_id);
  await dialog.getByLabel(`Type "Ama's Corner" to confirm`).fill("Ama's Corner");
  const confirm = page.waitForRequest((r) => r.url().endsWith("/api/backup/restore/confirm"));
  await dialog.getByRole("button", { name: "Restore" }).click();
  assert.deepEqual((await confirm).postDataJSON(), { staged_id: seen.staged_id });
  await dialog.getByText("Another backup was staged after this one. Check it again.").waitFor();
  assert.equal(shop.boot, (await json(await api.get(shop.url + "/api/health"), 200)).boot, "no restart");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });

  await openRestore();
  await dialog.getByText("0 sales, 1 products").waitFor();
  const restore = dialog.getByRole("button", { name: "Restore" });
  const typed = dialog.getByLabel(`Type "Ama's Corner" to confirm`);
  await typed.fill("Ama's Corne");
  assert.equal(await restore.isDisabled(), true);
  await typed.fill("  ama's CORNER  ");
  assert.equal(await restore.isDisabled(), false);
  await screenshot(page, "restore-snapshot-desktop");

  const firstBoot = shop.boot;
  const reloaded = page.waitForEvent("load", { timeout: START_LIMIT + WAIT_LIMIT });
  await restore.click();
  await page.getByRole("alertdialog", { name: "Reconnecting" }).getByText("Tavro is restarting.", { exact: false }).waitFor();
  await reloaded;
  // A restore ends every session: the shop opens on its sign-in.
  await page.getByRole("heading", { name: "Who is working?" }).waitFor();
  assert.equal(await page.evaluate(() => window.__before_restore), undefined, "the page was loaded anew");
  const health = await json(await page.request.get(shop.url + "/api/health"), 200);
  assert.notEqual(health.boot, firstBoot);

  await signIn(page, "Ama", OWNER_PIN);
  await page.getByRole("heading", { name: "Welcome, Ama" }).waitFor();
  const names = (await json(await page.request.get(shop.url + "/api/products"), 200)).map((p) => p.name);
  assert.deepEqual(names, ["Kept soap"]);
  await page.context().close();
});
