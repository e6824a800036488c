// The cart and its operations. Every operation returns a new cart with its
// discounts recomputed from their typed texts.
import { formatQuantity, parseQuantity, InputError } from "../money/money";
import { discountCapMessage, lineGross, parseDiscount, priceCart, PricingError } from "../money/pricing";
import type { NewSale, NewSalePayment } from "../api/types";
import type { CatalogueItem, SellUnit } from "../money/types";

export interface CartLine {
  uid: string;
  key: string;
  item: CatalogueItem;
  unitId: string;
  qtyMilli: number;
  qtyInput: string;
  qtyError: string | null;
  lineDiscount: number;
  discountInput: string;
  discountError: string | null;
}

export interface Cart {
  lines: CartLine[];
  cartDiscount: number;
  cartDiscountInput: string;
  cartDiscountError: string | null;
}

export const emptyCart: Cart = { lines: [], cartDiscount: 0, cartDiscountInput: "", cartDiscountError: null };

let uidCounter = 0;
const newUid = () => `line-${++uidCounter}`;

export const lineKey = (variantId: string, unitId: string) => `${variantId}:${unitId}`;

export function defaultUnit(item: CatalogueItem): SellUnit | undefined {
  return item.units.find((u) => u.is_default) ?? item.units[0];
}

function unitOf(line: Pick<CartLine, "item" | "unitId">): SellUnit | undefined {
  return line.item.units.find((u) => u.id === line.unitId);
}

function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// The typed quantity checked against the line's unit and item; on failure
// the last good quantity stays and the message is shown.
function checkQuantity(line: CartLine): CartLine {
  let value: number;
  try {
    value = parseQuantity(line.qtyInput);
  } catch (e) {
    return { ...line, qtyError: errorMessage(e) };
  }
  if (value <= 0) return { ...line, qtyError: "Quantity must be more than 0." };
  const factor = BigInt(unitOf(line)?.factor_milli ?? 1000);
  const product = BigInt(value) * factor;
  if (product % 1000n !== 0n) return { ...line, qtyError: "That quantity can't be split that finely." };
  if (line.item.base_unit === "piece" && (product / 1000n) % 1000n !== 0n) {
    return { ...line, qtyError: "Pieces must be whole numbers." };
  }
  return { ...line, qtyMilli: value, qtyError: null };
}

function grossOf(line: CartLine): number {
  const unit = unitOf(line);
  if (!unit) return 0;
  try {
    return lineGross(line.qtyMilli, unit.price_pesewas);
  } catch {
    return 0;
  }
}

export function recompute(cart: Cart): Cart {
  let rest = 0;
  // A line whose discount comes out as before is kept as it is, so the
  // screen draws again only the lines that changed.
  const lines = cart.lines.map((line) => {
    const gross = grossOf(line);
    let lineDiscount = 0;
    let discountError: string | null = null;
    try {
      lineDiscount = parseDiscount(line.discountInput, gross, "line");
      rest += gross - lineDiscount;
    } catch (e) {
      rest += gross;
      discountError = errorMessage(e);
    }
    return line.lineDiscount === lineDiscount && line.discountError === discountError ? line : { ...line, lineDiscount, discountError };
  });
  try {
    const d = parseDiscount(cart.cartDiscountInput, rest, "sale");
    return { ...cart, lines, cartDiscount: d, cartDiscountError: null };
  } catch (e) {
    return { ...cart, lines, cartDiscount: 0, cartDiscountError: errorMessage(e) };
  }
}

export function addItem(cart: Cart, item: CatalogueItem): Cart {
  const unit = defaultUnit(item);
  if (!unit) return cart;
  const key = lineKey(item.variant_id, unit.id);
  const existing = cart.lines.find((l) => l.key === key);
  if (existing) {
    const qty = existing.qtyMilli + 1000;
    const lines = cart.lines.map((l) => (l.key === key ? { ...l, qtyMilli: qty, qtyInput: formatQuantity(qty), qtyError: null } : l));
    return recompute({ ...cart, lines });
  }
  const line: CartLine = {
    uid: newUid(),
    key,
    item,
    unitId: unit.id,
    qtyMilli: 1000,
    qtyInput: "1",
    qtyError: null,
    lineDiscount: 0,
    discountInput: "",
    discountError: null,
  };
  return recompute({ ...cart, lines: [...cart.lines, line] });
}

export function changeUnit(cart: Cart, key: string, unitId: string): Cart {
  const line = cart.lines.find((l) => l.key === key);
  if (!line || line.unitId === unitId || !line.item.units.some((u) => u.id === unitId)) return cart;
  const newKey = lineKey(line.item.variant_id, unitId);
  const other = cart.lines.find((l) => l.key === newKey);
  if (other) {
    const qty = other.qtyMilli + line.qtyMilli;
    const lines = cart.lines
      .filter((l) => l.key !== key)
      .map((l) =>
        l.key === newKey ? { ...l, qtyMilli: qty, qtyInput: formatQuantity(qty), qtyError: null, discountInput: "", lineDiscount: 0 } : l,
      );
    return recompute({ ...cart, lines });
  }
  const lines = cart.lines.map((l) => (l.key === key ? checkQuantity({ ...l, key: newKey, unitId }) : l));
  return recompute({ ...cart, lines });
}

// The unit after the line's current one, wrapping; none with fewer than two.
export function nextUnit(line: CartLine): SellUnit | undefined {
  const units = line.item.units;
  if (units.length < 2) return undefined;
  const i = units.findIndex((u) => u.id === line.unitId);
  return units[(i + 1) % units.length];
}

export function setQuantityText(cart: Cart, key: string, text: string): Cart {
  const lines = cart.lines.map((l) => (l.key === key ? checkQuantity({ ...l, qtyInput: text }) : l));
  return recompute({ ...cart, lines });
}

export function setLineDiscountText(cart: Cart, key: string, text: string): Cart {
  const lines = cart.lines.map((l) => (l.key === key ? { ...l, discountInput: text } : l));
  return recompute({ ...cart, lines });
}

export function setCartDiscountText(cart: Cart, text: string): Cart {
  return recompute({ ...cart, cartDiscountInput: text });
}

export function removeLine(cart: Cart, key: string): Cart {
  return recompute({ ...cart, lines: cart.lines.filter((l) => l.key !== key) });
}

// The message that stops the cart from being charged, or null.
export function blockingMessage(cart: Cart, capBasisPoints: number | null): string | null {
  for (const l of cart.lines) {
    if (l.qtyError) return l.qtyError;
    if (l.qtyMilli <= 0) return "Quantity must be more than 0.";
    if (l.discountError) return l.discountError;
  }
  if (cart.cartDiscountError) return cart.cartDiscountError;
  try {
    const priced = priceCart(
      cart.lines.map((l) => ({
        qtyMilli: l.qtyMilli,
        pricePesewas: unitOf(l)?.price_pesewas ?? 0,
        lineDiscount: l.lineDiscount,
      })),
      cart.cartDiscount,
    );
    return discountCapMessage(priced.lineDiscount, priced.cartDiscount, priced.subtotal, capBasisPoints);
  } catch (e) {
    if (e instanceof PricingError || e instanceof InputError) return e.message;
    throw e;
  }
}

export function priceOf(cart: Cart) {
  return priceCart(
    cart.lines.map((l) => ({
      qtyMilli: l.qtyMilli,
      pricePesewas: unitOf(l)?.price_pesewas ?? 0,
      lineDiscount: l.lineDiscount,
    })),
    cart.cartDiscount,
  );
}

// --- The body of POST /sales -------------------------------------------

export type SalePayment = NewSalePayment;
export type SaleRequest = NewSale;

export function saleRequest(
  cart: Cart,
  payments: SalePayment[],
  cashTendered: number,
  expectedTotal: number,
  customerId?: string | null,
): SaleRequest {
  const req: SaleRequest = {
    lines: cart.lines.map((l) => ({
      variant_id: l.item.variant_id,
      sell_unit_id: l.unitId,
      qty_milli: l.qtyMilli,
      line_discount_pesewas: l.lineDiscount,
    })),
    cart_discount_pesewas: cart.cartDiscount,
    payments: payments.map((p) => (p.method === "momo" ? { ...p, momo_ref: p.momo_ref ?? "" } : p)),
    cash_tendered_pesewas: cashTendered,
    expected_total_pesewas: expectedTotal,
  };
  if (customerId) req.customer_id = customerId;
  return req;
}

// A manager's approval holds only for the credit it was given for.
export function creditFingerprint(req: Pick<SaleRequest, "customer_id" | "payments">): string {
  const credit = req.payments.filter((p) => p.method === "credit").reduce((s, p) => s + BigInt(p.amount_pesewas), 0n);
  return `${req.customer_id ?? ""}:${credit}`;
}

// --- Held carts -----------------------------------------------------------

export interface HeldCartPayload {
  cart: {
    lines: { variant_id: string; unit_id: string; qty_milli: number; qty_input: string; discount_input: string }[];
    cart_discount_input: string;
  };
  customer_id?: string;
}

export function heldPayload(cart: Cart, customerId?: string | null): HeldCartPayload {
  const p: HeldCartPayload = {
    cart: {
      lines: cart.lines.map((l) => ({
        variant_id: l.item.variant_id,
        unit_id: l.unitId,
        qty_milli: l.qtyMilli,
        qty_input: l.qtyInput,
        discount_input: l.discountInput,
      })),
      cart_discount_input: cart.cartDiscountInput,
    },
  };
  if (customerId) p.customer_id = customerId;
  return p;
}

export function readHeldPayload(v: unknown): HeldCartPayload | null {
  if (v === null || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const c = o.cart as Record<string, unknown> | null | undefined;
  if (c === null || typeof c !== "object" || !Array.isArray(c.lines) || typeof c.cart_discount_input !== "string") {
    return null;
  }
  const lines: HeldCartPayload["cart"]["lines"] = [];
  for (const raw of c.lines) {
    if (raw === null || typeof raw !== "object") return null;
    const l = raw as Record<string, unknown>;
    if (
      typeof l.variant_id !== "string" ||
      typeof l.unit_id !== "string" ||
      typeof l.qty_input !== "string" ||
      typeof l.discount_input !== "string" ||
      !Number.isSafeInteger(l.qty_milli)
    ) {
      return null;
    }
    lines.push({
      variant_id: l.variant_id,
      unit_id: l.unit_id,
      qty_milli: l.qty_milli as number,
      qty_input: l.qty_input,
      discount_input: l.discount_input,
    });
  }
  const p: HeldCartPayload = { cart: { lines, cart_discount_input: c.cart_discount_input } };
  if (typeof o.customer_id === "string" && o.customer_id !== "") p.customer_id = o.customer_id;
  return p;
}

interface LineSeed {
  variantId: string;
  unitId: string;
  qtyMilli: number;
  qtyInput: string;
  discountInput: string;
  uid?: string;
}

// Lines matched against a fresh catalogue: lines whose item or unit is gone
// are dropped and counted, a repeated key is skipped.
function rebuild(seeds: LineSeed[], cartDiscountInput: string, catalogue: CatalogueItem[]) {
  const byVariant = new Map(catalogue.map((i) => [i.variant_id, i]));
  const seen = new Set<string>();
  const lines: CartLine[] = [];
  let dropped = 0;
  for (const s of seeds) {
    const item = byVariant.get(s.variantId);
    if (!item || !item.units.some((u) => u.id === s.unitId)) {
      dropped++;
      continue;
    }
    const key = lineKey(s.variantId, s.unitId);
    if (seen.has(key)) continue;
    seen.add(key);
    lines.push(
      checkQuantity({
        uid: s.uid ?? newUid(),
        key,
        item,
        unitId: s.unitId,
        qtyMilli: s.qtyMilli,
        qtyInput: s.qtyInput,
        qtyError: null,
        lineDiscount: 0,
        discountInput: s.discountInput,
        discountError: null,
      }),
    );
  }
  return { cart: recompute({ ...emptyCart, lines, cartDiscountInput }), dropped };
}

export function restoreHeld(payload: HeldCartPayload, catalogue: CatalogueItem[]) {
  return rebuild(
    payload.cart.lines.map((l) => ({
      variantId: l.variant_id,
      unitId: l.unit_id,
      qtyMilli: l.qty_milli,
      qtyInput: l.qty_input,
      discountInput: l.discount_input,
    })),
    payload.cart.cart_discount_input,
    catalogue,
  );
}

export function refreshAgainstCatalogue(cart: Cart, catalogue: CatalogueItem[]) {
  return rebuild(
    cart.lines.map((l) => ({
      variantId: l.item.variant_id,
      unitId: l.unitId,
      qtyMilli: l.qtyMilli,
      qtyInput: l.qtyInput,
      discountInput: l.discountInput,
      uid: l.uid,
    })),
    cart.cartDiscountInput,
    catalogue,
  );
}
