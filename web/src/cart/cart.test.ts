import { describe, expect, test } from "vitest";
import { toBaseQuantity } from "../money/money";
import { priceCart } from "../money/pricing";
import type { CatalogueItem, SellUnit } from "../money/types";
import {
  addItem,
  blockingMessage,
  changeUnit,
  creditFingerprint,
  emptyCart,
  nextUnit,
  priceOf,
  readHeldPayload,
  heldPayload,
  restoreHeld,
  saleRequest,
  setCartDiscountText,
  setLineDiscountText,
  setQuantityText,
} from "./cart";

// Only what pricing reads.
const soap = {
  variant_id: "v-soap",
  base_unit: "piece",
  units: [
    { id: "u-piece", price_pesewas: 250, factor_milli: 1000, is_default: true },
    { id: "u-box", price_pesewas: 2800, factor_milli: 12000, is_default: false },
  ] as SellUnit[],
} as CatalogueItem;
const rice = {
  variant_id: "v-rice",
  base_unit: "kg",
  units: [{ id: "u-kg", price_pesewas: 33, factor_milli: 1000, is_default: true }] as SellUnit[],
} as CatalogueItem;

describe("quantities of a sell unit", () => {
  test.each([
    ["0.0005", 1000, "Use at most 3 decimal places."],
    ["0.5", 12000, 6000],
    ["0.001", 1500, "Use at most 3 decimal places."],
    ["2", 1500, 3000],
  ])("%s of factor %i", (text, factor, want) => {
    let got: number | string;
    try {
      got = toBaseQuantity(text, factor);
    } catch (e) {
      got = (e as Error).message;
    }
    expect(got).toBe(want);
  });
});

describe("pricing", () => {
  test("a line's gross rounds half up", () => {
    expect(priceCart([{ qtyMilli: 1500, pricePesewas: 33, lineDiscount: 0 }], 0).grosses).toEqual([50]);
  });

  test.each([
    [[{ qtyMilli: -1, pricePesewas: 1, lineDiscount: 0 }], 0, "Quantity and price can't be negative."],
    [[{ qtyMilli: 1000, pricePesewas: 100, lineDiscount: 101 }], 0, "A discount can't be more than the line."],
    [[{ qtyMilli: 1000, pricePesewas: 100, lineDiscount: 10 }], 91, "A discount can't be more than the sale."],
    [[{ qtyMilli: 9007199254740991, pricePesewas: 2000, lineDiscount: 0 }], 0, "That amount is too large."],
  ])("refuses %j with cart discount %i", (lines, cart, message) => {
    expect(() => priceCart(lines, cart)).toThrow(message);
  });

  test("totals", () => {
    const p = priceCart(
      [
        { qtyMilli: 2000, pricePesewas: 250, lineDiscount: 50 },
        { qtyMilli: 1000, pricePesewas: 2800, lineDiscount: 0 },
      ],
      100,
    );
    expect(p).toEqual({ grosses: [500, 2800], totals: [450, 2800], subtotal: 3300, lineDiscount: 50, cartDiscount: 100, total: 3150 });
  });
});

describe("cart operations", () => {
  test("adding the same item twice gives one line of quantity 2", () => {
    const c = addItem(addItem(emptyCart, soap), soap);
    expect(c.lines).toHaveLength(1);
    expect(c.lines[0]).toMatchObject({ qtyMilli: 2000, qtyInput: "2", unitId: "u-piece" });
  });

  test("changing a line to the unit of another merges them and clears the discount", () => {
    let c = addItem(emptyCart, soap);
    c = changeUnit(c, "v-soap:u-piece", "u-box");
    c = setLineDiscountText(c, "v-soap:u-box", "1.00");
    c = addItem(c, soap);
    expect(c.lines.map((l) => l.key)).toEqual(["v-soap:u-box", "v-soap:u-piece"]);
    c = changeUnit(c, "v-soap:u-piece", "u-box");
    expect(c.lines).toHaveLength(1);
    expect(c.lines[0]).toMatchObject({ key: "v-soap:u-box", qtyMilli: 2000, qtyInput: "2", discountInput: "", lineDiscount: 0 });
  });

  test("next unit wraps, and is none for a single unit", () => {
    const c = addItem(addItem(emptyCart, soap), rice);
    expect(nextUnit(c.lines[0])?.id).toBe("u-box");
    expect(nextUnit({ ...c.lines[0], unitId: "u-box" })?.id).toBe("u-piece");
    expect(nextUnit(c.lines[1])).toBeUndefined();
  });

  test.each([
    ["1.5", "Pieces must be whole numbers."],
    ["0", "Quantity must be more than 0."],
    ["abc", "Enter a quantity like 1.5."],
    ["3", null],
  ])("quantity %s of a piece", (text, error) => {
    const c = setQuantityText(addItem(emptyCart, soap), "v-soap:u-piece", text);
    expect(c.lines[0].qtyError).toBe(error);
    expect(c.lines[0].qtyMilli).toBe(error ? 1000 : 3000);
    expect(blockingMessage(c, null)).toBe(error);
  });

  test("half a box of 12 pieces is 6 pieces", () => {
    let c = changeUnit(addItem(emptyCart, soap), "v-soap:u-piece", "u-box");
    c = setQuantityText(c, "v-soap:u-box", "0.5");
    expect(c.lines[0].qtyError).toBeNull();
    expect(c.lines[0].qtyMilli).toBe(500);
  });

  test("a cart discount of 10% on GH₵ 12.35 is 123 pesewas", () => {
    let c = addItem(emptyCart, { ...rice, units: [{ ...rice.units[0], price_pesewas: 1235 }] });
    c = setCartDiscountText(c, "10%");
    expect(c.cartDiscount).toBe(123);
    expect(priceOf(c).total).toBe(1112);
  });

  test("caps: none for the owner, 0 for a cashier", () => {
    const c = setLineDiscountText(addItem(emptyCart, soap), "v-soap:u-piece", "0.01");
    expect(blockingMessage(c, null)).toBeNull();
    expect(blockingMessage(c, 0)).toBe("That discount is more than your limit of 0%.");
  });

  test("discount texts are recomputed when the quantity changes", () => {
    let c = setLineDiscountText(addItem(emptyCart, soap), "v-soap:u-piece", "50%");
    expect(c.lines[0].lineDiscount).toBe(125);
    c = setQuantityText(c, "v-soap:u-piece", "2");
    expect(c.lines[0].lineDiscount).toBe(250);
  });
});

describe("sale request and held carts", () => {
  test("the sale body and the credit fingerprint", () => {
    const c = addItem(emptyCart, soap);
    const req = saleRequest(
      c,
      [
        { method: "credit", amount_pesewas: 150 },
        { method: "cash", amount_pesewas: 100 },
      ],
      100,
      250,
      "c-1",
    );
    expect(req).toEqual({
      lines: [{ variant_id: "v-soap", sell_unit_id: "u-piece", qty_milli: 1000, line_discount_pesewas: 0 }],
      cart_discount_pesewas: 0,
      payments: [
        { method: "credit", amount_pesewas: 150 },
        { method: "cash", amount_pesewas: 100 },
      ],
      cash_tendered_pesewas: 100,
      expected_total_pesewas: 250,
      customer_id: "c-1",
    });
    expect(creditFingerprint(req)).toBe("c-1:150");
    expect("customer_id" in saleRequest(c, [], 0, 250, null)).toBe(false);
  });

  test("a held cart restores without a deleted item and counts it", () => {
    let c = addItem(addItem(emptyCart, soap), rice);
    c = setLineDiscountText(c, "v-soap:u-piece", "10%");
    const payload = readHeldPayload(JSON.parse(JSON.stringify(heldPayload(c, "c-9"))));
    expect(payload?.customer_id).toBe("c-9");
    const { cart, dropped } = restoreHeld(payload!, [soap]);
    expect(dropped).toBe(1);
    expect(cart.lines.map((l) => [l.key, l.discountInput, l.lineDiscount])).toEqual([["v-soap:u-piece", "10%", 25]]);
  });

  test.each([
    null,
    { cart: { lines: "x", cart_discount_input: "" } },
    { cart: { lines: [{ variant_id: "v", unit_id: "u", qty_milli: 1.5, qty_input: "1", discount_input: "" }], cart_discount_input: "" } },
    { cart: { lines: [], cart_discount_input: 3 } },
  ])("an unreadable payload %j is none", (p) => {
    expect(readHeldPayload(p)).toBeNull();
  });
});
