// The routes of the day's shop (day_shop.mjs) for the tests that open each
// of them on one size of screen (day_routes_phone.test.mjs,
// day_routes_laptop.test.mjs: a file each, so each is a test of its own).
import { screenshot } from "./harness.mjs";
import { made, server } from "./day_shop.mjs";

// Every route the owner can open, with what shows once it has loaded.
export function routes() {
  return [
    ["/", (p) => p.getByRole("heading", { name: "Welcome, Ama" })],
    ["/pos", (p) => p.getByRole("button", { name: /^Sugar, / })],
    ["/products", (p) => p.getByText("Corned beef").first()],
    ["/products/new", (p) => p.getByRole("heading", { name: "New product" })],
    [`/products/${made.milo.id}`, (p) => p.getByRole("heading", { name: "Milo", level: 1 })],
    ["/stock", (p) => p.getByRole("table", { name: "Stock" }).getByText("Corned beef")],
    ["/import", (p) => p.getByRole("heading", { name: "Import catalogue" })],
    ["/sales", (p) => p.getByRole("heading", { name: "Sales" })],
    ["/cashup", (p) => p.getByLabel("Counted cash")],
    ["/expenses", (p) => p.getByRole("table", { name: "Expenses" }).getByText("Trotro")],
    ["/reports", (p) => p.getByRole("heading", { name: "Reports", level: 1 })],
    ["/suppliers", (p) => p.getByText("Kasapreko Ltd").first()],
    [`/suppliers/${made.supplier.id}`, (p) => p.getByRole("button", { name: "Pay supplier" })],
    ["/receive", (p) => p.getByRole("heading", { name: "Receive stock" })],
    ["/purchases", (p) => p.getByText("Kasapreko Ltd").first()],
    ["/settings", (p) => p.getByRole("heading", { name: "Settings" })],
    ["/users", (p) => p.getByText("Efua").first()],
    ["/customers", (p) => p.getByRole("heading", { name: "Customers", level: 1 })],
    [`/customers/${made.customer.id}`, (p) => p.getByRole("heading", { name: "Yaw Mensah", level: 1 })],
  ];
}

// How far the page, or any box of it that scrolls sideways, reaches past the window.
export const overflow = (page) =>
  page.evaluate(() => {
    const out = [];
    const w = document.documentElement.clientWidth;
    if (document.scrollingElement.scrollWidth > w) out.push(`page ${document.scrollingElement.scrollWidth}`);
    for (const el of document.querySelectorAll("main, body > div, #root > div")) {
      if (el.scrollWidth > el.clientWidth + 1) out.push(`${el.tagName.toLowerCase()} ${el.scrollWidth} > ${el.clientWidth}`);
    }
    return out;
  });

// Opens every route on `page` at `size` and returns those wider than it;
// `name` names the size in the list and in the screenshots.
export async function wideRoutes(page, name, size) {
  const wide = [];
  await page.setViewportSize(size);
  for (const [path, ready] of routes()) {
    await page.goto(server.url + path);
    await ready(page).waitFor();
    const over = await overflow(page);
    if (over.length > 0) wide.push(`${name} ${path}: ${over.join(", ")}`);
    await screenshot(page, `route-${name}${path.replaceAll("/", "-").replace(/-[0-9a-f-]{36}$/, "-one") || "-home"}`);
  }
  return wide;
}
