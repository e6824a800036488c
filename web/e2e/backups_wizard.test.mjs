// The setup wizard's side of backups in a real browser against the real
// program: its recovery key step, and a new installation restored from
// another shop's exported backup. Each test starts the servers it needs; a
// restore restarts the server where it was, so the one that restores
// listens on a fixed port.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { PHONE, START_LIMIT, Server, WAIT_LIMIT, freePort, json, launchBrowser, screenshot } from "./harness.mjs";

const LAPTOP = { width: 1366, height: 768 };
const OWNER_PIN = "482913";

let chrome;

// Walks a new installation's wizard up to the recovery key step.
async function wizardToKeyStep(page, server, shopName, owner) {
  await page.goto(server.url + "/");
  await page.waitForURL("**/setup");
  await page.getByLabel("Shop name").fill(shopName);
  await page.getByRole("button", { name: "Next" }).click();
  await page.getByLabel("Your name").fill(owner);
  await page.getByLabel("PIN", { exact: true }).fill(OWNER_PIN);
  await page.getByLabel("Confirm PIN").fill(OWNER_PIN);
  await page.getByRole("button", { name: "Create shop" }).click();
  await page.getByRole("button", { name: "Continue" }).click();
}

before(async () => {
  chrome = await launchBrowser();
});

after(async () => {
  await chrome?.close();
});

test("the wizard's recovery key step: shown, ticked, then done", async () => {
  const fresh = new Server();
  try {
    await fresh.start();
    const ctx = await chrome.browser.newContext({ viewport: PHONE });
    const page = await ctx.newPage();
    await wizardToKeyStep(page, fresh, "Kojo's Store", "Kojo");
    await page.getByRole("navigation", { name: "Setup steps" }).getByText("Recovery key").waitFor();
    await page.getByRole("button", { name: "Show recovery key" }).click();
    const done = page.getByRole("button", { name: "Done" });
    await done.waitFor();
    await screenshot(page, "wizard-recovery-key-phone");
    assert.equal(await done.isDisabled(), true);
    await page.getByLabel("I have written this down and will keep it safe").check();
    await done.click();
    await page.getByRole("heading", { name: "Add your stock" }).waitFor();
    await page.getByText("Recovery key saved as written down").waitFor();
    assert.equal(await page.getByText("The recovery key stays visible", { exact: false }).count(), 0);
    assert.deepEqual(await json(await page.request.get(fresh.url + "/api/backup/recovery-key/status"), 200), { confirmed: true });
    await ctx.close();
  } finally {
    await fresh.dispose();
  }
});

test("a new installation restored in the wizard from an exported backup opens on that shop's sign-in", async () => {
  // Kojo's shop, with its export and recovery key.
  const theirs = new Server();
  let file;
  let recoveryKey;
  try {
    await theirs.start();
    const ctx = await chrome.browser.newContext();
    await json(
      await ctx.request.post(theirs.url + "/api/setup", {
        data: { shop_name: "Kojo's Store", shop_phone: "", owner_name: "Kojo", owner_pin: "2468" },
      }),
      201,
    );
    recoveryKey = (await json(await ctx.request.get(theirs.url + "/api/backup/recovery-key"), 200)).recovery_key;
    const exported = await ctx.request.get(theirs.url + "/api/backup/export");
    assert.equal(exported.status(), 200);
    file = join(mkdtempSync(join(tmpdir(), "tavro-export-")), "kojo.tavro");
    writeFileSync(file, await exported.body());
    await ctx.close();
  } finally {
    await theirs.dispose();
  }

  const fresh = new Server();
  fresh.port = await freePort();
  try {
    await fresh.start();
    const page = await (await chrome.browser.newContext({ viewport: LAPTOP })).newPage();
    await page.goto(fresh.url + "/");
    await page.getByRole("heading", { name: "Welcome to Tavro" }).waitFor();
    await page.getByRole("button", { name: "Restore from a backup instead" }).click();
    const dialog = page.getByRole("dialog", { name: "Restore a backup" });
    const check = dialog.getByRole("button", { name: "Check backup" });
    await dialog.getByLabel("Backup file").setInputFiles(file);
    assert.equal(await check.isDisabled(), true, "the key is required");
    await dialog.getByLabel("Recovery key").fill(`  ${recoveryKey}  `);
    const upload = page.waitForRequest((r) => r.url().endsWith("/api/setup/restore/upload"));
    await check.click();
    assert.equal((await upload).headers()["x-tavro-recovery-key"], recoveryKey);
    await dialog.getByRole("heading", { name: "Kojo's Store" }).waitFor();
    await dialog.getByText("Tavro will be set up from this backup and restart.").waitFor();
    const restore = dialog.getByRole("button", { name: "Restore" });
    assert.equal(await restore.isDisabled(), true);
    await dialog.getByLabel("I understand this sets up Tavro from this backup").check();
    await screenshot(page, "wizard-restore-desktop");

    const reloaded = page.waitForEvent("load", { timeout: START_LIMIT + WAIT_LIMIT });
    await restore.click();
    await page.getByRole("alertdialog", { name: "Reconnecting" }).waitFor();
    await reloaded;
    await page.waitForURL("**/login");
    await page.getByRole("button", { name: /^Kojo / }).waitFor();
    await page.getByText("Kojo's Store").first().waitFor();
    await screenshot(page, "wizard-restored-sign-in-desktop");
  } finally {
    await fresh.dispose();
    rmSync(dirname(file), { recursive: true, force: true });
  }
});
