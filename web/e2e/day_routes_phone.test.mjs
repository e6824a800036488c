// Every route of the day's shop on a phone, and the dialogs staff open
// there (the routes: day_routes.mjs; on a laptop:
// day_routes_laptop.test.mjs).
import assert from "node:assert/strict";
import { test } from "node:test";
import { PHONE, screenshot } from "./harness.mjs";
import { made, ownerPage, server } from "./day_shop.mjs";
import { wideRoutes } from "./day_routes.mjs";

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

test("no route the owner can open is wider than a phone, and each dialog's buttons are on screen", async () => {
  const page = await ownerPage(PHONE);
  assert.deepEqual(await wideRoutes(page, "phone", PHONE), []);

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
