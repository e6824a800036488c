// The users screen in a real browser against the real program: adding
// staff, the server's refusals, PIN changes (one's own signs one out),
// deactivating, and who may open the screen at all.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  DESKTOP,
  PHONE,
  Server,
  animationsSettled,
  json,
  launchBrowser,
  screenshot,
  shopWithStaff,
  signedInPage,
  toast,
} from "./harness.mjs";

const server = new Server();
let chrome;
let api; // signed in as the owner
let ids; // the users' ids by role

const pageAs = (who, pin, viewport = DESKTOP) => signedInPage(chrome.browser, server.url, ids[who], pin, viewport);
const row = (page, name) => page.getByRole("list", { name: "People" }).getByRole("listitem", { name, exact: true });

async function signIn(page, name, pin) {
  await page.getByRole("button", { name: new RegExp(`^${name} `) }).click();
  await page.getByText(`Hi ${name}, enter your PIN`).waitFor();
  await page.keyboard.type(pin);
  await page.keyboard.press("Enter");
}

before(async () => {
  await server.start();
  chrome = await launchBrowser();
  ({ api, ids } = await shopWithStaff(chrome.browser, server, [["Efua", "manager", "1357"]]));
});

after(async () => {
  await chrome?.close();
  await server.dispose();
});

test("a cashier added here can sign in from the tiles; a 3-digit PIN is refused with the form kept", async () => {
  const page = await pageAs("owner", "482913");
  await page.goto(server.url + "/users");
  const me = row(page, "Ama");
  await me.getByText("You", { exact: true }).waitFor();
  await me.getByText("You can't deactivate yourself.").waitFor();
  assert.equal(await me.getByRole("button", { name: "Deactivate" }).count(), 0);

  await page.getByRole("button", { name: "Add user" }).click();
  const form = page.getByRole("form", { name: "Add a user" });
  assert.equal(await form.getByLabel("Role").inputValue(), "cashier");
  await form.getByLabel("Name").fill("  Kojo ");
  await form.getByLabel("PIN").fill("246");
  await form.getByRole("button", { name: "Add" }).click();
  await toast(page, "PIN must be 4 to 6 digits.").waitFor();
  assert.equal(await form.getByLabel("Name").inputValue(), "  Kojo ");
  assert.equal(await form.getByLabel("PIN").inputValue(), "246");

  await form.getByLabel("PIN").fill("2468");
  await form.getByRole("button", { name: "Add" }).click();
  await toast(page, "Kojo can now log in.").waitFor();
  await form.waitFor({ state: "detached" });
  await row(page, "Kojo").getByText("Cashier").waitFor();
  ids.cashier = (await json(await api.get(server.url + "/api/users"), 200)).find((u) => u.name === "Kojo").id;
  await screenshot(page, "users-desktop");
  await page.setViewportSize(PHONE);
  // The toasts slide to their phone place first.
  await animationsSettled(page);
  await screenshot(page, "users-phone");
  await page.context().close();

  // On a phone a toast takes the width of the screen, less a small margin.
  const phone = await pageAs("owner", "482913", PHONE);
  await phone.goto(server.url + "/users");
  await phone.getByRole("button", { name: "Add user" }).click();
  const phoneForm = phone.getByRole("form", { name: "Add a user" });
  await phoneForm.getByLabel("Name").fill("Yaa");
  await phoneForm.getByLabel("PIN").fill("135");
  await phoneForm.getByRole("button", { name: "Add" }).click();
  const box = await toast(phone, "PIN must be 4 to 6 digits.").boundingBox();
  assert.ok(box.x >= 0 && box.x + box.width <= PHONE.width, `inside the screen: ${JSON.stringify(box)}`);
  assert.ok(box.width >= PHONE.width * 0.85, `as wide as the screen allows: ${JSON.stringify(box)}`);
  await phone.context().close();

  const tiles = await chrome.browser.newPage({ viewport: DESKTOP });
  await tiles.goto(server.url + "/login");
  await signIn(tiles, "Kojo", "2468");
  await tiles.getByRole("heading", { name: "Welcome, Kojo" }).waitFor();
  await tiles.context().close();
});

test("a typed PIN belongs to the person whose form is open; deactivating asks first", async () => {
  const yawUser = await json(await api.post(server.url + "/api/users", { data: { name: "Yaw", role: "cashier", pin: "1122" } }), 201);
  const page = await pageAs("owner", "482913");
  await page.goto(server.url + "/users");
  await row(page, "Yaw").getByRole("button", { name: "Change PIN" }).click();
  await page.getByRole("form", { name: "New PIN for Yaw" }).getByLabel("New PIN").fill("9999");
  await row(page, "Efua").getByRole("button", { name: "Change PIN" }).click();
  const efuas = page.getByRole("form", { name: "New PIN for Efua" });
  assert.equal(await efuas.getByLabel("New PIN").inputValue(), "", "Yaw's digits are not offered for Efua");
  assert.equal(await page.getByRole("form", { name: "New PIN for Yaw" }).count(), 0);
  await efuas.getByLabel("New PIN").fill("7531");
  await efuas.getByRole("button", { name: "Save" }).click();
  await toast(page, "Efua's PIN was changed.").waitFor();
  await json(await api.post(server.url + "/api/auth/login", { data: { user_id: ids.manager, pin: "7531" } }), 200);
  await json(await api.post(server.url + "/api/auth/login", { data: { user_id: ids.owner, pin: "482913" } }), 200);

  const yaw = row(page, "Yaw");
  await yaw.getByRole("button", { name: "Deactivate" }).click();
  await yaw.getByRole("button", { name: "Cancel" }).click();
  await yaw.getByRole("button", { name: "Deactivate" }).click();
  await yaw.getByRole("button", { name: "Confirm deactivate" }).click();
  await toast(page, "Yaw can no longer log in.").waitFor();
  await yaw.getByText("Deactivated").waitFor();
  assert.equal(await yaw.getByRole("button").count(), 0, "an inactive user has no actions");
  const stored = (await json(await api.get(server.url + "/api/users"), 200)).find((u) => u.id === yawUser.id);
  assert.equal(stored.active, false);
  await page.context().close();
});

test("a manager can't open the users screen and has no link to it; a cashier neither", async () => {
  for (const [who, pin] of [
    ["manager", "7531"],
    ["cashier", "2468"],
  ]) {
    const page = await pageAs(who, pin);
    await page.goto(server.url + "/users");
    await page.waitForURL(server.url + "/");
    const nav = page.getByRole("navigation", { name: "Main" });
    await nav.getByRole("link", { name: "Sales" }).waitFor();
    assert.equal(await nav.getByRole("link", { name: "Users" }).count(), 0, who);
    await page.context().close();
  }
});

test("changing one's own PIN signs one out, and the new PIN opens the shop", async () => {
  const page = await pageAs("owner", "482913");
  await page.goto(server.url + "/users");
  await row(page, "Ama").getByRole("button", { name: "Change PIN" }).click();
  const form = page.getByRole("form", { name: "New PIN for Ama" });
  await form.getByLabel("New PIN").fill("135790");
  await form.getByRole("button", { name: "Save" }).click();
  await toast(page, "PIN changed. Please log in again.").waitFor();
  await page.getByRole("heading", { name: "Who is working?" }).waitFor();
  await page.waitForURL("**/login");
  await signIn(page, "Ama", "135790");
  await page.getByRole("heading", { name: "Welcome, Ama" }).waitFor();
  await page.context().close();
});
