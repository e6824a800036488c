// Every route of the day's shop on a laptop (the routes: day_routes.mjs;
// on a phone: day_routes_phone.test.mjs).
import assert from "node:assert/strict";
import { test } from "node:test";
import { LAPTOP, ownerPage } from "./day_shop.mjs";
import { wideRoutes } from "./day_routes.mjs";

test("no route the owner can open is wider than a laptop", async () => {
  const page = await ownerPage(LAPTOP);
  assert.deepEqual(await wideRoutes(page, "laptop", LAPTOP), []);
  await page.context().close();
});
