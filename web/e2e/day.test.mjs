// A shop's day on the screen, in a real browser against the real program:
// a screen opened while the server is down, a MoMo day that ends below
// zero, a full basket on a laptop, the nav column and the approval dialog
// (the shop: day_shop.mjs; more of the day: day_screens.test.mjs).
import assert from "node:assert/strict";
import { test } from "node:test";
import { json, screenshot } from "./harness.mjs";
import { cart, ids, localToday, made, owner, ownerPage, post, server, signedInPage } from "./day_shop.mjs";

test("a screen opened while the server is down waits behind the reconnect overlay and keeps the cart", async (t) => {
  // The later tests need the server up, whatever happens here.
  t.after(async () => {
    if (!server.proc) await server.start();
  });
  const page = await ownerPage();
  await page.goto(server.url + "/pos");
  await page.getByRole("button", { name: /^Sugar, / }).click();
  await cart(page).getByText("Sugar").waitFor();
  await page.getByLabel("Quantity for Sugar").fill("3");
  await page.getByRole("button", { name: "Pay GH₵ 7.50" }).waitFor();

  await server.stop();
  // Customers has not been opened on this page: its code is still on the server.
  // The click is sent to the link itself: on a busy machine the page's own
  // polling may see the server gone first, and its overlay would take a
  // pointer's click.
  await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Customers" }).dispatchEvent("click");
  const overlay = page.getByRole("alertdialog", { name: "Reconnecting" });
  await overlay.waitFor();
  await server.start();
  // A new start with a cart on the page: the bar asks for a reload, the screen loads meanwhile.
  await page.getByText("Tavro restarted. Finish or retry what you were saving, then reload.").waitFor();
  await overlay.waitFor({ state: "detached" });
  await page.getByRole("heading", { name: "Customers", level: 1 }).waitFor();
  await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Sell" }).click();
  await cart(page).getByText("Sugar").waitFor();
  assert.equal(await page.getByLabel("Quantity for Sugar").inputValue(), "3");
  await page.getByRole("button", { name: "Pay GH₵ 7.50" }).waitFor();
  await page.context().close();

  // With nothing to lose the page reloads by itself into the screen asked for.
  const empty = await ownerPage();
  await empty.goto(server.url + "/");
  await empty.getByRole("heading", { name: "Welcome, Ama" }).waitFor();
  await server.stop();
  await empty.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Suppliers" }).dispatchEvent("click");
  await empty.getByRole("alertdialog", { name: "Reconnecting" }).waitFor();
  const reloaded = empty.waitForEvent("load");
  await server.start();
  await reloaded;
  await empty.getByRole("heading", { name: "Suppliers", level: 1 }).waitFor();
  assert.equal(new URL(empty.url()).pathname, "/suppliers");
  await empty.context().close();
});

test("a day that paid out more MoMo than came in closes on its negative count; counted cash stays at zero or more", async () => {
  const today = await localToday();
  // 714.00 came in by MoMo; 1,100.00 went out by MoMo for a repair.
  await post("/api/sales", {
    lines: [{ variant_id: made.gas.id, sell_unit_id: made.gas.units[0].id, qty_milli: 1000, line_discount_pesewas: 0 }],
    cart_discount_pesewas: 0,
    payments: [{ method: "momo", amount_pesewas: 71400, momo_ref: "IN-1" }],
    expected_total_pesewas: 71400,
  });
  await post("/api/expenses", {
    category_id: made.category.id,
    method: "momo",
    amount_pesewas: 110000,
    momo_ref: "OUT-1",
    note: "Freezer repair",
  });
  const day = await json(await owner.get(server.url + "/api/cashups/" + today), 200);
  assert.equal(day.expected_momo_pesewas, -38600);

  // The server's bounds: MoMo as far below zero as above it, cash never below.
  const close = (body) =>
    owner.post(server.url + `/api/cashups/${today}/close`, {
      data: { opening_float_pesewas: day.opening_float_pesewas, counted_cash_pesewas: 0, counted_momo_pesewas: 0, note: "", ...body },
    });
  for (const [body, message] of [
    [{ counted_momo_pesewas: -1_000_000_001 }, "Counted MoMo must be between -GH₵ 10,000,000.00 and GH₵ 10,000,000.00."],
    [{ counted_momo_pesewas: 1_000_000_001 }, "Counted MoMo must be between -GH₵ 10,000,000.00 and GH₵ 10,000,000.00."],
    [{ counted_cash_pesewas: -1, counted_momo_pesewas: -38600 }, "Amounts must be between GH₵ 0.00 and GH₵ 10,000,000.00."],
  ]) {
    const refused = await json(await close(body), 400);
    assert.deepEqual([refused.error.code, refused.error.message], ["invalid_amount", message], JSON.stringify(body));
  }

  const page = await signedInPage(ids.manager, "1357");
  await page.goto(server.url + "/cashup");
  // The drawer is empty: 5.00 over the expected -5.00, within the threshold.
  assert.equal(day.expected_cash_pesewas, -500);
  await page.getByLabel("Counted cash").fill("0");
  await page.getByLabel("Counted MoMo").fill("-386.00");
  await page.getByRole("button", { name: "Close cash-up" }).click();
  const confirm = page.getByRole("dialog", { name: /^Close / });
  await confirm.getByText("MoMo: counted -GH₵ 386.00, expected -GH₵ 386.00.").waitFor();
  await confirm.getByRole("button", { name: "Close cash-up" }).click();
  await page.getByText("Closed by Efua").waitFor();
  const stored = await json(await owner.get(server.url + "/api/cashups/" + today), 200);
  assert.deepEqual(
    [stored.status, stored.counted_momo_pesewas, stored.variance_momo_pesewas, stored.variance_note],
    ["closed", -38600, 0, ""],
  );
  await json(await owner.post(server.url + `/api/cashups/${today}/reopen`, { data: { reason: "later tests sell today" } }), 200);
  await page.context().close();
});

test("on a laptop, at least six cart lines show without scrolling, each control of a line in reach", async () => {
  const page = await ownerPage();
  await page.goto(server.url + "/pos");
  for (const name of ["Milo", "Sugar", "Rice", "Key Soap", "Milk tin", "Sardines", "Tomato paste", "Corned beef"]) {
    await page.getByRole("button", { name: new RegExp(`^${name}, `) }).click();
    await cart(page).getByText(name, { exact: true }).waitFor();
  }
  await page.getByText("8 lines").waitFor();
  await cart(page).evaluate((ul) => (ul.parentElement.scrollTop = 0));
  const shown = await cart(page).evaluate((ul) => {
    const box = ul.parentElement.getBoundingClientRect();
    return [...ul.querySelectorAll("li[data-line]")].filter((li) => {
      const r = li.getBoundingClientRect();
      return r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
    }).length;
  });
  await screenshot(page, "sell-eight-lines-laptop");
  assert.ok(shown >= 6, `${shown} lines show`);

  // Each control of a line is on top where it is drawn, and Tab walks through them in order.
  const controls = ["One less Milo", "Quantity for Milo", "One more Milo", "Unit for Milo", "Discount", "Remove Milo"];
  const line = cart(page).locator("li[data-line]").first();
  await page.getByRole("button", { name: "One more Milo" }).click();
  await line.getByText("GH₵ 10.00").waitFor();
  for (const name of controls) {
    const c = line.getByRole(/^Quantity/.test(name) ? "textbox" : /^Unit/.test(name) ? "combobox" : "button", { name, exact: true });
    const onTop = await c.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return el.contains(hit);
    });
    assert.ok(onTop, `${name} is covered`);
  }
  await page.getByLabel("Quantity for Milo").focus();
  const order = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press("Tab");
    order.push(await page.evaluate(() => document.activeElement.getAttribute("aria-label") ?? document.activeElement.textContent.trim()));
  }
  assert.deepEqual(order, ["One more Milo", "Unit for Milo", "Discount", "Remove Milo"]);
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Enter");
  await line.getByLabel("Discount for Milo").fill("1");
  await page.getByLabel("Unit for Milo").selectOption({ label: "pack" });
  await line.getByText("GH₵ 55.00").waitFor();
  await page.context().close();
});

test("the owner's nav column never lays one link over another as it scrolls", async () => {
  const page = await ownerPage();
  await page.goto(server.url + "/");
  await page.getByRole("heading", { name: "Welcome, Ama" }).waitFor();
  const nav = page.getByRole("navigation", { name: "Main" }).first();
  const covered = await nav.evaluate(async (el) => {
    const links = [...el.querySelectorAll("a")];
    const scrollers = [el, ...el.querySelectorAll("*")].filter(
      (x) => x.scrollHeight > x.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(x).overflowY),
    );
    const out = new Set();
    for (const s of scrollers) {
      for (let top = 0; top <= s.scrollHeight; top += 24) {
        s.scrollTop = top;
        await new Promise(requestAnimationFrame);
        for (const a of links) {
          const r = a.getBoundingClientRect();
          const x = r.left + r.width / 2;
          const y = r.top + r.height / 2;
          // Only where the link's own scroll box shows it.
          let box = a.parentElement;
          while (box && !scrollers.includes(box)) box = box.parentElement;
          const clip = (box ?? el).getBoundingClientRect();
          if (y < clip.top || y >= clip.bottom || y >= window.innerHeight) continue;
          const hit = document.elementFromPoint(x, y);
          if (!a.contains(hit)) out.add(`${a.textContent.trim()} under ${hit?.closest("a")?.textContent.trim() ?? hit?.tagName}`);
        }
      }
    }
    return [...out];
  });
  assert.deepEqual(covered, []);
  await page.context().close();
});

test("the approval dialog dims the payment sheet behind it", async () => {
  const page = await signedInPage(ids.cashier, "2468");
  await page.goto(server.url + "/pos");
  await page.getByRole("button", { name: /^Rice, / }).click();
  await page.getByLabel("Quantity for Rice").fill("4");
  await page.keyboard.press("F4");
  const picker = page.getByRole("dialog", { name: "Customer" });
  await picker.getByRole("combobox", { name: "Find customer" }).fill("yaw");
  await picker.getByRole("option", { name: /Yaw Mensah/ }).waitFor();
  await page.keyboard.press("Enter");
  await page.keyboard.press("Control+Enter");
  const payment = page.getByRole("dialog", { name: "Payment" });
  await page.getByLabel("On credit").fill("12.00");
  await payment.getByRole("button", { name: "Complete sale" }).click();
  await page.getByRole("dialog", { name: "Manager approval" }).waitFor();
  await screenshot(page, "approval-over-payment-laptop");
  // A point of the payment sheet away from the approval dialog lies under a scrim.
  const hit = await page.evaluate(() => {
    const sheets = document.querySelectorAll('[data-slot="dialog-content"]');
    const [pay, approval] = [sheets[0], sheets[sheets.length - 1]];
    const r = pay.getBoundingClientRect();
    const a = approval.getBoundingClientRect();
    const x = Math.max(r.left, a.right) + (r.right - Math.max(r.left, a.right)) / 2;
    const el = document.elementFromPoint(x, r.top + 20);
    return [sheets.length, el?.getAttribute("data-slot") ?? el?.tagName, pay.contains(el)];
  });
  assert.deepEqual(hit, [2, "dialog-overlay", false]);
  await page.context().close();
});
