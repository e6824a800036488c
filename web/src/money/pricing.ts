// Pricing of a cart: line grosses, line and cart discounts, the discount cap.
import { MAX_INT64, MAX_SAFE, formatPercent, parseMoney, scanDecimal, InputError } from "./money";

export type PricingCode = "invalid_amount" | "invalid_discount" | "amount_too_large";

export class PricingError extends Error {
  readonly code: PricingCode;
  constructor(code: PricingCode, message: string) {
    super(message);
    this.name = "PricingError";
    this.code = code;
  }
}

export const TOO_LARGE = "That amount is too large.";
export const NEGATIVE = "Quantity and price can't be negative.";
export const LINE_DISCOUNT_TOO_BIG = "A discount can't be more than the line.";
export const SALE_DISCOUNT_TOO_BIG = "A discount can't be more than the sale.";

function safe(v: bigint): number {
  if (v > MAX_INT64 || v > MAX_SAFE || v < -MAX_SAFE) throw new PricingError("amount_too_large", TOO_LARGE);
  return Number(v);
}

// a × b ÷ c, rounded half up, with an exact intermediate.
export function mulDivRound(a: number, b: number, c: number): number {
  if (c <= 0) throw new PricingError("amount_too_large", TOO_LARGE);
  const n = BigInt(a) * BigInt(b);
  const d = BigInt(c);
  return safe(n >= 0n ? (n + d / 2n) / d : n / d);
}

// A quantity in thousandths times a price per unit.
export function lineGross(qtyMilli: number, pricePesewas: number): number {
  return mulDivRound(qtyMilli, pricePesewas, 1000);
}

export interface PricingLine {
  qtyMilli: number;
  pricePesewas: number;
  lineDiscount: number;
}

export interface Priced {
  grosses: number[];
  totals: number[];
  subtotal: number;
  lineDiscount: number;
  cartDiscount: number;
  total: number;
}

export function priceCart(lines: PricingLine[], cartDiscount: number): Priced {
  const grosses: number[] = [];
  const totals: number[] = [];
  let subtotal = 0n;
  let discounts = 0n;
  let sumTotals = 0n;
  for (const l of lines) {
    if (l.qtyMilli < 0 || l.pricePesewas < 0) throw new PricingError("invalid_amount", NEGATIVE);
    const gross = (BigInt(l.qtyMilli) * BigInt(l.pricePesewas) + 500n) / 1000n;
    const disc = BigInt(l.lineDiscount);
    if (disc < 0n || disc > gross) throw new PricingError("invalid_discount", LINE_DISCOUNT_TOO_BIG);
    grosses.push(safe(gross));
    totals.push(safe(gross - disc));
    subtotal += gross;
    discounts += disc;
    sumTotals += gross - disc;
  }
  const cart = BigInt(cartDiscount);
  if (cart < 0n || cart > sumTotals) throw new PricingError("invalid_discount", SALE_DISCOUNT_TOO_BIG);
  return {
    grosses,
    totals,
    subtotal: safe(subtotal),
    lineDiscount: safe(discounts),
    cartDiscount: safe(cart),
    total: safe(sumTotals - cart),
  };
}

// Null when the discounts are within the cap (basis points; null for none).
export function discountCapMessage(
  lineDiscount: number,
  cartDiscount: number,
  subtotal: number,
  capBasisPoints: number | null,
): string | null {
  if (capBasisPoints === null) return null;
  const within = (BigInt(lineDiscount) + BigInt(cartDiscount)) * 10000n <= BigInt(capBasisPoints) * BigInt(subtotal);
  return within ? null : `That discount is more than your limit of ${formatPercent(capBasisPoints)}%.`;
}

export const PERCENT_INVALID = "Enter a percentage like 10%.";

// A discount typed as an amount or a percentage of `base`; `word` names the
// base in the message of a discount larger than it.
export function parseDiscount(text: string, base: number, word: "line" | "sale" = "line"): number {
  const t = text.trim();
  if (t === "") return 0;
  let value: bigint;
  if (t.endsWith("%")) {
    const s = scanDecimal(t.slice(0, -1).trim(), 2);
    if (!s.ok) {
      throw new InputError(s.code, s.code === "too_precise" ? "Use at most 2 decimal places." : PERCENT_INVALID);
    }
    value = (BigInt(base) * s.value) / 10000n;
  } else {
    value = BigInt(parseMoney(t));
  }
  if (value > BigInt(base)) {
    throw new InputError("invalid_amount", word === "line" ? LINE_DISCOUNT_TOO_BIG : SALE_DISCOUNT_TOO_BIG);
  }
  return Number(value);
}
