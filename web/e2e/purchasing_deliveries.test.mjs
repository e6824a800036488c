// Deliveries in a real browser against the real program: the running total,
// a receive retried after its answer was lost, a changed delivery under a
// used key, and a new supplier. The shop: purchasing_shop.mjs; the rest of
// buying stock: purchasing.test.mjs.
import assert from "node:assert/strict";
import { test } from "node:test";
import { json } from "./harness.mjs";
import { server, owner, ids, signedInPage, unit, purchaseCount, watchReceives, fillDelivery, receiveButton } from "./purchasing_shop.mjs";

test("the total adds up the priced lines while another waits for its cost, and saving waits for every line", async () => {
  // Sugar has never been received, so it has no average cost to fall back on.
  await json(
    await owner.post(server.url + "/api/products", {
      data: { name: "Sugar", base_unit: "piece", variants: [{ name: "", units: [unit("piece", 1, 500, true)] }] },
    }),
    201,
  );
  const page = await signedInPage(ids.owner, "482913");
  await page.goto(server.url + "/receive");
  await page.getByRole("heading", { name: "Receive stock" }).waitFor();
  await fillDelivery(page, "INV-TOTAL", [
    ["Kalypo", "piece", "2", "3.25"],
    ["Malta", "bottle", "6", "4"],
    ["Sugar", "piece", "1", ""],
  ]);
  const lines = page.getByRole("table", { name: "Items in this delivery" });
  await lines.getByText("Not priced yet").waitFor();
  const total = page.locator('[data-slot="receive-total"]');
  assert.match(await total.textContent(), /GH₵ 30\.50/);
  assert.ok(await receiveButton(page).isDisabled());
  await page.getByLabel("Cost per unit for Sugar", { exact: true }).fill("3.25");
  await lines.getByText("Not priced yet").waitFor({ state: "detached" });
  assert.match(await total.textContent(), /GH₵ 33\.75/);
  assert.ok(await receiveButton(page).isEnabled());
  await page.context().close();
});

test("a receive whose answer was lost is sent again under its key and recorded once", async () => {
  const page = await signedInPage(ids.owner, "482913");
  await page.goto(server.url + "/receive");
  await fillDelivery(page, "", [["Kalypo", "piece", "3", "4.50"]]);
  const before = await purchaseCount();
  const receives = watchReceives(page);
  // The server records the delivery; the page never sees the answer.
  let dropped = false;
  await page.route("**/api/purchases", async (route) => {
    if (dropped || route.request().method() !== "POST") return route.fallback();
    dropped = true;
    await route.fetch();
    await route.abort("connectionreset");
  });
  await receiveButton(page).click();
  await page.getByRole("alert").getByText("Could not reach Tavro. Is it running?").waitFor();
  await page.getByRole("alertdialog", { name: "Reconnecting" }).waitFor({ state: "detached" });
  assert.equal(await purchaseCount(), before + 1, "the first attempt went through");

  await receiveButton(page).click();
  await page.getByText(/^Stock received\. GH₵ [\d,.]+ owed to Kasapreko Ltd$/).waitFor();
  receives.stop();
  await page.unroute("**/api/purchases");
  assert.equal(receives.seen.length, 2);
  assert.equal(receives.seen[1].key, receives.seen[0].key);
  const replay = await receives.seen[1].req.response();
  assert.equal(replay.status(), 200);
  assert.equal(replay.headers()["idempotent-replay"], "true");
  assert.equal(await purchaseCount(), before + 1);
  await page.context().close();
});

test("a changed delivery sent under the key of one that went through is refused until recorded as new", async () => {
  const page = await signedInPage(ids.owner, "482913");
  await page.goto(server.url + "/receive");
  await fillDelivery(page, "", [["Kalypo", "piece", "2", "4.50"]]);
  const before = await purchaseCount();
  let dropped = false;
  await page.route("**/api/purchases", async (route) => {
    if (dropped || route.request().method() !== "POST") return route.fallback();
    dropped = true;
    await route.fetch();
    await route.abort("connectionreset");
  });
  await receiveButton(page).click();
  await page.getByRole("alert").getByText("Could not reach Tavro. Is it running?").waitFor();
  await page.getByRole("alertdialog", { name: "Reconnecting" }).waitFor({ state: "detached" });
  await page.unroute("**/api/purchases");
  // Not the same delivery any more: the server keeps the key for the first.
  await page.getByLabel("Quantity of Kalypo", { exact: true }).fill("3");
  await receiveButton(page).click();
  const notice = page
    .getByRole("alert")
    .filter({ hasText: "The earlier attempt went through. Check Purchases before recording this delivery again." });
  await notice.waitFor();
  assert.equal(await purchaseCount(), before + 1);
  await notice.getByRole("button", { name: "Record as a new purchase" }).click();
  await notice.waitFor({ state: "detached" });
  await receiveButton(page).click();
  await page.getByText(/^Stock received\. /).waitFor();
  assert.equal(await purchaseCount(), before + 2);
  await page.context().close();
});

test("a new supplier: from the list it opens its account; from receiving it is chosen at once", async () => {
  const page = await signedInPage(ids.manager, "1357");
  await page.goto(server.url + "/suppliers");
  await page.getByRole("button", { name: "New supplier" }).click();
  const add = page.getByRole("dialog", { name: "New supplier" });
  const save = add.getByRole("button", { name: "Add supplier" });
  assert.ok(await save.isDisabled(), "no name, no supplier");
  await add.getByLabel("Name").fill("  Adwoa Farms ");
  await add.getByLabel("Phone").fill("024 555 0101");
  await save.click();
  await page.getByText("Adwoa Farms added").waitFor();
  await page.getByRole("heading", { name: "Adwoa Farms" }).waitFor();
  await page.getByText("Nothing on the account yet").waitFor();

  await page.goto(server.url + "/receive");
  await page.getByRole("button", { name: "Add supplier" }).click();
  const again = page.getByRole("dialog", { name: "New supplier" });
  await again.getByLabel("Name").fill("adwoa farms");
  await again.getByRole("button", { name: "Add supplier" }).click();
  await again.getByRole("alert").getByText("Another active supplier already has that name.").waitFor();
  await again.getByLabel("Name").fill("Abena Eggs");
  await again.getByRole("button", { name: "Add supplier" }).click();
  await again.waitFor({ state: "detached" });
  const supplier = page.getByLabel("Supplier", { exact: true });
  assert.equal(await supplier.locator("option:checked").textContent(), "Abena Eggs");
  assert.deepEqual(await supplier.locator("option").allTextContents(), ["Choose a supplier", "Abena Eggs", "Adwoa Farms", "Kasapreko Ltd"]);
  await page.context().close();
});
