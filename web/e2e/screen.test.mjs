// The web screen in a real browser against the real program: setting up a
// shop, signing in and out, roles, the idle lock, and a server restart.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { DESKTOP, PHONE, START_LIMIT, Server, WAIT_LIMIT, launchBrowser, screenshot } from "./harness.mjs";

const server = new Server();
let chrome;
let context;
let page;

const OWNER_PIN = "482913";

before(async () => {
  await server.start();
  chrome = await launchBrowser();
  context = await chrome.browser.newContext({ viewport: DESKTOP });
  page = await context.newPage();
});

after(async () => {
  await chrome?.close();
  await server.dispose();
});

const mainNav = () => page.getByRole("navigation", { name: "Main" });

async function signIn(p, name, pin) {
  await p.getByRole("button", { name: new RegExp(`^${name} `) }).click();
  await p.getByText(`Hi ${name}, enter your PIN`).waitFor();
  await p.keyboard.type(pin);
  await p.keyboard.press("Enter");
}

test("a new shop is set up in the wizard and the owner lands signed in", async () => {
  await page.goto(server.url + "/pos");
  await page.waitForURL("**/setup");
  await page.getByRole("heading", { name: "Welcome to Tavro" }).waitFor();
  await page.getByLabel("Shop name").fill("Ama's Corner");
  await page.getByLabel("Shop phone").fill("024 000 0000");
  await page.getByRole("button", { name: "Next" }).click();

  // A blank name is refused in the page, like a bad PIN: nothing is sent
  // (the server would refuse it with the same words).
  const setUps = [];
  const onRequest = (r) => {
    if (new URL(r.url()).pathname === "/api/setup") setUps.push(r.method());
  };
  page.on("request", onRequest);
  await page.getByLabel("PIN", { exact: true }).fill(OWNER_PIN);
  await page.getByLabel("Confirm PIN").fill(OWNER_PIN);
  await page.getByLabel("Your name").fill("   ");
  await page.getByRole("button", { name: "Create shop" }).click();
  await page.getByRole("alert").filter({ hasText: "Name must be 1 to 40 characters." }).waitFor();

  await page.getByLabel("Your name").fill("Ama");
  for (const [pin, confirm, message] of [
    ["12a4", "12a4", "Your PIN needs 4 to 6 digits, numbers only."],
    ["1234567", "1234567", "Your PIN needs 4 to 6 digits, numbers only."],
    [OWNER_PIN, "482914", "The two PINs are different. Type the same PIN in both boxes."],
  ]) {
    await page.getByLabel("PIN", { exact: true }).fill(pin);
    await page.getByLabel("Confirm PIN").fill(confirm);
    await page.getByRole("button", { name: "Create shop" }).click();
    await page.getByRole("alert").filter({ hasText: message }).waitFor();
  }
  const status = await page.request.get(server.url + "/api/setup/status");
  assert.equal((await status.json()).configured, false, "nothing was sent for a refused PIN");
  page.off("request", onRequest);
  assert.deepEqual(setUps, [], "a refused name or PIN is never sent");

  await page.getByLabel("Confirm PIN").fill(OWNER_PIN);
  await page.getByRole("button", { name: "Create shop" }).click();
  await page.getByRole("heading", { name: "Receipt paper" }).waitFor();
  await page.getByRole("heading", { name: "Ama's Corner" }).waitFor();

  await page.getByLabel("58 mm").check();
  await page.getByRole("button", { name: "Continue" }).click();
  // The recovery key is left for later: the last step says where it stays.
  await page.getByRole("button", { name: "Show recovery key" }).waitFor();
  await page.getByRole("button", { name: "I'll do this later" }).click();
  await page.getByRole("heading", { name: "Add your stock" }).waitFor();
  await page.getByText("The recovery key stays visible in Settings until you confirm it.", { exact: false }).waitFor();
  const settings = await (await page.request.get(server.url + "/api/pos/settings")).json();
  assert.equal(settings.receipt_width, 58);

  await page.getByRole("button", { name: "I'll add products myself" }).click();
  await page.waitForURL("**/products");
  await page.getByText("Your shop is ready.").waitFor();
  await mainNav().getByRole("link", { name: "Users" }).waitFor();
  assert.equal(await page.getByRole("banner").getByText("Owner").count(), 1);

  // The owner's session is the server's: a reload stays signed in.
  await page.reload();
  await page.getByRole("heading", { name: "Products", exact: true }).waitFor();
  await page.getByRole("heading", { name: "No products yet" }).waitFor();
});

test("the signed-in shell at desktop and phone widths", async () => {
  await page.goto(server.url + "/");
  await page.getByRole("heading", { name: /^Welcome, / }).waitFor();
  await screenshot(page, "shell-desktop");
  await page.setViewportSize(PHONE);
  await page.getByRole("button", { name: "More" }).waitFor();
  // Only their icons show on a phone, yet each is a 44 px target.
  for (const name of ["Lock", "Log out"]) {
    const box = await page.getByRole("banner").getByRole("button", { name }).boundingBox();
    assert.ok(box.width >= 44 && box.height >= 44, `${name}: ${JSON.stringify(box)}`);
  }
  await screenshot(page, "shell-phone");
  await page.getByRole("button", { name: "More" }).click();
  await page.getByRole("dialog", { name: "More" }).waitFor();
  await screenshot(page, "shell-phone-more");
  await page.getByRole("button", { name: "Products" }).click();
  await page.waitForURL("**/products");
  await page.setViewportSize(DESKTOP);
});

test("sign out, then sign in by name and PIN; a wrong PIN shows the server's message", async () => {
  await page.goto(server.url + "/");
  await page.getByRole("button", { name: "Log out" }).click();
  await page.waitForURL("**/login");
  await page.getByRole("heading", { name: "Who is working?" }).waitFor();
  await screenshot(page, "sign-in-desktop");
  await page.setViewportSize(PHONE);
  await screenshot(page, "sign-in-phone");
  await page.setViewportSize(DESKTOP);

  await signIn(page, "Ama", "0000");
  await page.getByRole("alert").filter({ hasText: "Wrong PIN." }).waitFor();

  // Three digits and Enter do nothing; the fourth makes the PIN complete.
  await page.keyboard.type(OWNER_PIN.slice(0, 3));
  await page.keyboard.press("Enter");
  assert.equal(await page.getByRole("img", { name: "3 digits entered" }).count(), 1);
  await page.keyboard.type(OWNER_PIN.slice(3));
  await page.keyboard.press("Enter");
  await page.waitForURL(server.url + "/");
  await page.getByRole("heading", { name: /^Welcome, / }).waitFor();
});

test("a cashier sees no owner-only navigation and is sent away from owner-only paths", async () => {
  const made = await page.request.post(server.url + "/api/users", { data: { name: "Kofi", role: "cashier", pin: "2468" } });
  assert.equal(made.status(), 201, await made.text());

  const cashier = await chrome.browser.newContext({ viewport: DESKTOP });
  const p = await cashier.newPage();
  await p.goto(server.url + "/login");
  await signIn(p, "Kofi", "2468");
  await p.waitForURL(server.url + "/");
  const nav = p.getByRole("navigation", { name: "Main" });
  await nav.getByRole("link", { name: "Sell" }).waitFor();
  const links = await nav.getByRole("link").allTextContents();
  assert.deepEqual(links, ["Sell", "Dashboard", "Sales", "Cash-up", "Stock", "Customers"]);

  for (const path of ["/reports", "/users", "/settings"]) {
    await p.goto(server.url + path);
    await p.waitForURL(server.url + "/");
    await p.getByRole("heading", { name: /^Welcome, / }).waitFor();
  }
  await p.setViewportSize(PHONE);
  await p.getByRole("button", { name: "More" }).click();
  const more = await p.getByRole("dialog", { name: "More" }).getByRole("button").allTextContents();
  assert.deepEqual(
    more.filter((t) => t !== "Close"),
    ["Stock", "Customers"],
  );
  await cashier.close();
});

test("five idle minutes lock the screen and sign out on the server; the same PIN unlocks", async () => {
  const ctx = await chrome.browser.newContext({ viewport: DESKTOP });
  const p = await ctx.newPage();
  await p.clock.install();
  await p.goto(server.url + "/login");
  await signIn(p, "Kofi", "2468");
  await p.waitForURL(server.url + "/");

  await p.getByRole("heading", { name: /^Welcome, / }).waitFor();

  // The wheel counts as activity; moving the mouse does not. The wheel
  // reaches the page on its own way (through the compositor), so the clock
  // runs on only once the page has handled it: a listener added after the
  // idle lock's runs after it.
  await p.clock.runFor(240_000);
  await p.mouse.move(400, 400);
  await p.evaluate(() => {
    window.__wheeled = new Promise((r) => addEventListener("wheel", () => r(), { once: true, passive: true }));
  });
  await p.mouse.wheel(0, 100);
  await p.evaluate(() => window.__wheeled);
  await p.clock.runFor(240_000);
  assert.equal(await p.getByRole("heading", { name: "Locked" }).count(), 0);
  await p.mouse.move(10, 10);
  await p.mouse.move(200, 300);
  // The lock shows at once and signs out beside it: the server is asked
  // once the sign-out has been answered.
  const signedOut = p.waitForResponse((r) => r.url() === server.url + "/api/auth/logout" && r.request().method() === "POST");
  await p.clock.runFor(61_000);
  await p.getByRole("heading", { name: "Locked" }).waitFor();
  await p.getByText("Kofi, enter your PIN to continue").waitFor();
  await signedOut;

  const me = await p.request.get(server.url + "/api/auth/me");
  assert.equal(me.status(), 401, "locking ends the session on the server");

  await p.keyboard.type("1111");
  await p.keyboard.press("Enter");
  await p.getByRole("alert").filter({ hasText: "Wrong PIN." }).waitFor();
  await p.keyboard.type("2468");
  await p.keyboard.press("Enter");
  await p.getByRole("heading", { name: "Locked" }).waitFor({ state: "detached" });
  await p.getByRole("heading", { name: /^Welcome, / }).waitFor();
  assert.equal((await p.request.get(server.url + "/api/auth/me")).status(), 200);
  await ctx.close();
});

test("a server restart under the open page shows the overlay, then reloads on the new boot", async () => {
  await page.goto(server.url + "/");
  await page.getByRole("heading", { name: /^Welcome, / }).waitFor();
  await page.evaluate(() => (window.__before_restart = true));
  const firstBoot = server.boot;

  await server.stop();
  // Coming back to the window asks for the notices, which cannot be sent.
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  const overlay = page.getByRole("alertdialog", { name: "Reconnecting" });
  await overlay.waitFor();
  await overlay.getByText("Can't reach Tavro.").waitFor();
  await screenshot(page, "reconnecting");

  const reloaded = page.waitForEvent("load", { timeout: START_LIMIT + WAIT_LIMIT });
  await server.start();
  assert.notEqual(server.boot, firstBoot);
  await reloaded;
  await page.getByRole("heading", { name: /^Welcome, / }).waitFor();
  assert.equal(await page.evaluate(() => window.__before_restart), undefined, "the page was loaded anew");
  assert.equal(await overlay.count(), 0);
});

test("the page, its scripts and its style sheets arrive gzip-compressed", async () => {
  // A context of its own: nothing comes from the browser's cache.
  const ctx = await chrome.browser.newContext({ viewport: DESKTOP });
  const p = await ctx.newPage();
  const codings = new Map();
  p.on("response", (r) => {
    const path = new URL(r.url()).pathname;
    if (path === "/" || /\.(js|css)$/.test(path)) codings.set(path, r.headers()["content-encoding"]);
  });
  await p.goto(server.url + "/");
  // Signed out: the sign-in screen, with the shop's staff to choose from.
  await p.getByRole("button", { name: /^Ama / }).waitFor();
  assert.ok(codings.size >= 3, [...codings.keys()].join(" "));
  for (const [path, coding] of codings) assert.equal(coding, "gzip", path);
  await ctx.close();
});
