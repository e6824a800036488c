// Screenshots of every route of the screen, at a laptop's and a phone's
// size, against a seeded shop on the real program: a record of how the
// screen looks, to compare before and after a change that should leave it
// as it is (e2e/shots-diff.mjs compares two such folders). Not a test.
//   TAVRO_BIN=build/asan/tavro node e2e/shots.mjs <folder>
import { randomUUID } from "node:crypto";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { Server, json, launchBrowser } from "./harness.mjs";

const out = process.argv[2];
if (!out) throw new Error("usage: node e2e/shots.mjs <folder>");
mkdirSync(out, { recursive: true });

const sizes = { laptop: { width: 1366, height: 768 }, phone: { width: 390, height: 844 } };
const server = new Server();
await server.start();
const chrome = await launchBrowser();

async function settled(page) {
  await page.waitForLoadState("networkidle");
  await page.evaluate(() => document.fonts.ready);
}

async function shoot(page, name) {
  await settled(page);
  await page.screenshot({ path: join(out, `${name}.png`), fullPage: true, animations: "disabled", caret: "hide" });
}

try {
  for (const [size, viewport] of Object.entries(sizes)) {
    const ctx = await chrome.browser.newContext({ viewport });
    const page = await ctx.newPage();
    await page.goto(server.url + "/setup");
    await shoot(page, `setup-${size}`);
    await ctx.close();
  }

  const owner = (await chrome.browser.newContext()).request;
  const post = async (path, data, status = 201, headers = {}) => json(await owner.post(server.url + path, { data, headers }), status);
  await post("/api/setup", { shop_name: "Ama's Corner", shop_phone: "024 000 0000", owner_name: "Ama", owner_pin: "482913" });
  const ownerId = (await json(await owner.get(server.url + "/api/auth/users"), 200))[0].id;
  await post("/api/auth/login", { user_id: ownerId, pin: "482913" }, 200);
  await post("/api/users", { name: "Kofi", role: "cashier", pin: "2468" });
  const groceries = await post("/api/categories", { name: "Groceries" });
  const piece = (price, stock) => ({
    name: "",
    reorder_level_milli: 10000,
    units: [{ name: "piece", factor_milli: 1000, price_pesewas: price, is_default: true }],
    opening: { qty_milli: stock * 1000, cost_pesewas_per_base: Math.floor(price / 2) },
  });
  const milk = await post("/api/products", {
    name: "Milk tin",
    category_id: groceries.id,
    base_unit: "piece",
    variants: [{ ...piece(450, 50), sku: "5012" }],
  });
  await post("/api/products", { name: "Key Soap", category_id: groceries.id, base_unit: "piece", variants: [piece(350, 4)] });
  const customer = await post("/api/customers", { name: "Yaw Mensah", phone: "0244 111 222", credit_limit_pesewas: 100000 });
  const supplier = await post("/api/suppliers", { name: "Kasapreko Ltd", phone: "0302 000 000" });
  const milkVariant = milk.variants[0];
  await post(
    "/api/sales",
    {
      lines: [{ variant_id: milkVariant.id, sell_unit_id: milkVariant.units[0].id, qty_milli: 2000, line_discount_pesewas: 0 }],
      cart_discount_pesewas: 0,
      payments: [{ method: "credit", amount_pesewas: 900 }],
      expected_total_pesewas: 900,
      customer_id: customer.id,
    },
    201,
    { "Idempotency-Key": randomUUID() },
  );
  const transport = await post("/api/expense-categories", { name: "Market trips" });
  await post("/api/expenses", { category_id: transport.id, method: "cash", amount_pesewas: 2000, note: "Trotro to market" }, 201, {
    "Idempotency-Key": randomUUID(),
  });

  const routes = {
    dashboard: "/",
    pos: "/pos",
    stock: "/stock",
    sales: "/sales",
    customers: "/customers",
    customer: `/customers/${customer.id}`,
    suppliers: "/suppliers",
    supplier: `/suppliers/${supplier.id}`,
    receive: "/receive",
    purchases: "/purchases",
    cashup: "/cashup",
    expenses: "/expenses",
    reports: "/reports",
    settings: "/settings",
    import: "/import",
    users: "/users",
    products: "/products",
    "product-new": "/products/new",
    product: `/products/${milk.id}`,
  };
  for (const [size, viewport] of Object.entries(sizes)) {
    const ctx = await chrome.browser.newContext({ viewport });
    const page = await ctx.newPage();
    await page.goto(server.url + "/login");
    // The tiles of who may sign in, drawn once their list is in.
    await page.getByText("Cashier").waitFor();
    await shoot(page, `login-${size}`);
    await json(await ctx.request.post(server.url + "/api/auth/login", { data: { user_id: ownerId, pin: "482913" } }), 200);
    for (const [name, path] of Object.entries(routes)) {
      await page.goto(server.url + path);
      await shoot(page, `${name}-${size}`);
    }
    // The till with one line in its cart, and its payment dialog (on the
    // laptop, where the cart is beside the grid).
    if (size !== "laptop") {
      await ctx.close();
      continue;
    }
    await page.goto(server.url + "/pos");
    // A scan counts once the catalogue is in: its tiles are drawn.
    await page.getByText("Milk tin").first().waitFor();
    await page.getByRole("combobox", { name: "Search products" }).pressSequentially("5012");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Pay GH₵ 4.50" }).waitFor();
    await shoot(page, `pos-cart-${size}`);
    await page.getByRole("button", { name: "Pay GH₵ 4.50" }).click();
    await page.getByRole("dialog", { name: "Payment" }).waitFor();
    await shoot(page, `pos-payment-${size}`);
    await ctx.close();
  }
} finally {
  await chrome.close();
  await server.dispose();
}
