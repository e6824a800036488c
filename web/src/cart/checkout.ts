// What the till decides before taking payment: the cart's totals, whether
// it may be charged, the user's discount limit, and how a customer's credit
// limit reads.
import type { Customer, POSSettings, Role } from "../api/types";
import { formatMoney } from "../money/money";
import { blockingMessage, priceOf, type Cart } from "./cart";

// The total, or null while the cart cannot be priced.
export function cartTotals(cart: Cart) {
  try {
    return priceOf(cart);
  } catch {
    return null;
  }
}

// Whether Pay may be pressed: lines, every one of them good, and within
// the user's discount limit.
export function canCharge(cart: Cart, cap: number | null): boolean {
  return cart.lines.length > 0 && blockingMessage(cart, cap) === null && cartTotals(cart) !== null;
}

// The user's discount limit in basis points; null is none. Nothing may be
// given until the settings are known.
export function discountCap(settings: Pick<POSSettings, "discount_caps"> | undefined, role: Role): number | null {
  if (!settings) return 0;
  const cap = settings.discount_caps[role];
  if (cap === null || cap === undefined) return role === "owner" ? null : 0;
  return cap;
}

export const limitText = (c: Pick<Customer, "credit_limit_pesewas">) =>
  c.credit_limit_pesewas === null || c.credit_limit_pesewas === undefined ? "No limit" : formatMoney(c.credit_limit_pesewas);
