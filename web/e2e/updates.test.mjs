// The settings page's "About & updates" card in a real browser against a
// test build of the program (version v1.4.0, whose release channel the test
// names) and a signed release served over HTTPS on this machine by the
// updater's own test server: the owner checks and sees the update staged,
// a failed check keeps it, a manager may look but not check or restart, and
// "Restart now" hands the server to the launcher.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash, generateKeyPairSync, sign } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { Server, json, launchBrowser, screenshot, signedInPage } from "./harness.mjs";

const OWNER_PIN = "482913";
const program = process.env.TAVRO_UPDATE_BIN;
if (!program) throw new Error("TAVRO_UPDATE_BIN must name the test build of tavro (version v1.4.0)");

const dir = mkdtempSync(join(tmpdir(), "tavro-release-"));
let releases; // the release server: its process and its command lines
let shop;
let chrome;
let ownerId;
let managerId;

const openssl = (...args) => execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });

// A certificate authority and a certificate for 127.0.0.1 signed by it.
function certificates() {
  const file = (n) => join(dir, n);
  const curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl(
    "req",
    "-x509",
    ...curve,
    "-keyout",
    file("ca.key"),
    "-out",
    file("ca.pem"),
    "-days",
    "2",
    "-subj",
    "/CN=Tavro test authority",
    "-addext",
    "basicConstraints=critical,CA:TRUE",
    "-addext",
    "keyUsage=critical,keyCertSign",
  );
  openssl("req", ...curve, "-keyout", file("server.key"), "-out", file("server.csr"), "-subj", "/CN=127.0.0.1");
  writeFileSync(file("ext.cnf"), "subjectAltName=IP:127.0.0.1\n");
  openssl(
    "x509",
    "-req",
    "-in",
    file("server.csr"),
    "-CA",
    file("ca.pem"),
    "-CAkey",
    file("ca.key"),
    "-CAcreateserial",
    "-out",
    file("server.pem"),
    "-days",
    "2",
    "-extfile",
    file("ext.cnf"),
  );
}

// Starts release_server.py over `root`; resolves once it listens.
async function serveReleases(root) {
  const script = fileURLToPath(new URL("../../src/update/release_server.py", import.meta.url));
  const proc = spawn("/usr/bin/python3", [script, root, join(dir, "server.pem"), join(dir, "server.key")], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: proc.stdout })[Symbol.asyncIterator]();
  const { port } = JSON.parse((await lines.next()).value);
  return {
    proc,
    url: (path) => `https://127.0.0.1:${port}${path}`,
    // One command, answered by one line.
    async say(cmd) {
      proc.stdin.write(JSON.stringify(cmd) + "\n");
      return JSON.parse((await lines.next()).value);
    },
  };
}

before(async () => {
  certificates();
  const root = join(dir, "root");
  mkdirSync(join(root, "dl"), { recursive: true });
  releases = await serveReleases(root);

  // Version v1.5.0, signed as the updater expects: Ed25519 over a tag and
  // the manifest's bytes, in base64 with a line feed.
  const exe = Buffer.alloc(64 << 10, "x");
  writeFileSync(join(root, "dl", "tavro"), exe);
  const manifest = JSON.stringify({
    version: "v1.5.0",
    notes: "",
    files: {
      "linux-amd64": { url: releases.url("/dl/tavro"), sha256: createHash("sha256").update(exe).digest("hex"), size: exe.length },
    },
  });
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  writeFileSync(join(root, "manifest.json"), manifest);
  writeFileSync(
    join(root, "manifest.json.sig"),
    sign(null, Buffer.from("tavro-manifest-v1\n" + manifest), privateKey).toString("base64") + "\n",
  );
  // The raw public key ends its DER form.
  const key = publicKey.export({ type: "spki", format: "der" }).subarray(-32).toString("base64");

  shop = new Server({
    program,
    env: {
      TAVRO_LAUNCHER_INSTALL: "1",
      TAVRO_TEST_RELEASES: releases.url("/"),
      TAVRO_TEST_UPDATE_KEY: key,
      TAVRO_TEST_UPDATE_CA: join(dir, "ca.pem"),
      TAVRO_TEST_PLATFORM: "linux-amd64",
    },
  });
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
  managerId = (await json(await ctx.request.post(shop.url + "/api/users", { data: { name: "Efua", role: "manager", pin: "1357" } }), 201))
    .id;
  await ctx.close();
});

after(async () => {
  await chrome?.close();
  await shop?.dispose();
  releases?.proc.stdin.end();
  rmSync(dir, { recursive: true, force: true });
});

const updatesCard = (page) => page.getByRole("region", { name: "About & updates" });
const CHECK_FAILED = "Couldn't check for updates. Tavro will try again in a few minutes.";

test("the owner checks now and sees the update staged; a failed check keeps it", async () => {
  const page = await signedInPage(chrome.browser, shop.url, ownerId, OWNER_PIN);
  await page.goto(shop.url + "/settings");
  const card = updatesCard(page);
  await card.getByText("Tavro v1.4.0").waitFor();
  await card.getByText("Up to date.").waitFor();
  assert.equal(await card.getByRole("button", { name: "Restart now" }).count(), 0);

  await card.getByRole("button", { name: "Check now" }).click();
  await card.getByText("v1.5.0 is ready to install.").waitFor();
  await card.getByText("Tavro closes for a few seconds and opens again. Your sales and stock are kept.").waitFor();
  await card.getByRole("button", { name: "Restart now" }).waitFor();
  await screenshot(page, "updates-ready-desktop");

  // The release folder fails the next check: the staged update stays on
  // offer, with the failure under it and its reason as the tooltip.
  await releases.say({ rule: "/manifest.json", status: 500 });
  await card.getByRole("button", { name: "Check now" }).click();
  const failed = card.getByText(CHECK_FAILED);
  await failed.waitFor();
  assert.notEqual(await failed.getAttribute("title"), "");
  await card.getByText("v1.5.0 is ready to install.").waitFor();
  await card.getByRole("button", { name: "Restart now" }).waitFor();
  await releases.say({ reset: true });
  await page.context().close();
});

test("a manager sees the version and the ready update but no Check now and no Restart now", async () => {
  const page = await signedInPage(chrome.browser, shop.url, managerId, "1357");
  await page.goto(shop.url + "/settings");
  const card = updatesCard(page);
  await card.getByText("v1.5.0 is ready to install.").waitFor();
  await card.getByText("It installs the next time Tavro starts. To do it now, restart the computer.").waitFor();
  assert.equal(await card.getByText("Tavro v1.4.0").count(), 1);
  await screenshot(page, "updates-manager-desktop");
  assert.equal(await page.getByRole("button", { name: "Check now" }).count(), 0);
  assert.equal(await page.getByRole("button", { name: "Restart now" }).count(), 0);
  await screenshot(page, "updates-manager-desktop");
  await page.context().close();
});

test("Restart now stops the server for the launcher and the page waits for it", async () => {
  const page = await signedInPage(chrome.browser, shop.url, ownerId, OWNER_PIN);
  await page.goto(shop.url + "/settings");
  const card = updatesCard(page);
  const install = page.waitForResponse((r) => r.url().endsWith("/api/system/update/install"));
  await card.getByRole("button", { name: "Restart now" }).click();
  assert.deepEqual(await (await install).json(), { restarting: true });
  await page.getByRole("alertdialog", { name: "Reconnecting" }).getByText("Tavro is restarting.", { exact: false }).waitFor();
  // 6: stopped so that the launcher installs the staged release.
  assert.equal(await shop.exited, 6);
  await page.context().close();
});
