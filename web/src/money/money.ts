// Money (whole pesewas) and quantities (whole thousandths) as text, exactly
// as the server reads and writes them. Arithmetic is on BigInt; a result
// leaves as a number only while it is a safe integer.

export const MAX_INT64 = 2n ** 63n - 1n;
export const MAX_SAFE = BigInt(Number.MAX_SAFE_INTEGER);

export type InputCode = "invalid_amount" | "too_precise";

export class InputError extends Error {
  readonly code: InputCode;
  constructor(code: InputCode, message: string) {
    super(message);
    this.name = "InputError";
    this.code = code;
  }
}

export const MONEY_INVALID = "Enter an amount like 12.50.";
export const MONEY_TOO_PRECISE = "Use at most 2 decimal places.";
export const QTY_INVALID = "Enter a quantity like 1.5.";
export const QTY_TOO_PRECISE = "Use at most 3 decimal places.";

const isDigits = (s: string) => /^[0-9]+$/.test(s);

function validWhole(s: string): boolean {
  if (s === "") return false;
  if (!s.includes(",")) return isDigits(s);
  return /^[0-9]{1,3}(,[0-9]{3})+$/.test(s);
}

type Scan = { ok: true; value: bigint } | { ok: false; code: InputCode };

// An unsigned decimal with at most `places` significant fraction digits,
// scaled by 10^places; the text is already trimmed.
export function scanDecimal(text: string, places: number): Scan {
  let whole = text;
  let fraction = "";
  const point = text.indexOf(".");
  if (point >= 0) {
    whole = text.slice(0, point);
    fraction = text.slice(point + 1);
    if (fraction === "" || !isDigits(fraction)) return { ok: false, code: "invalid_amount" };
    if (whole !== "" && !validWhole(whole)) return { ok: false, code: "invalid_amount" };
  } else if (!validWhole(whole)) {
    return { ok: false, code: "invalid_amount" };
  }
  if (fraction.length > places) {
    if (!/^0*$/.test(fraction.slice(places))) return { ok: false, code: "too_precise" };
    fraction = fraction.slice(0, places);
  }
  const digits = whole.replaceAll(",", "") + fraction.padEnd(places, "0");
  const value = BigInt(digits === "" ? "0" : digits);
  if (value > MAX_INT64 || value > MAX_SAFE) return { ok: false, code: "invalid_amount" };
  return { ok: true, value };
}

const PREFIXES = ["GH₵", "GHS", "GHC", "₵"];

export function parseMoney(text: string): number {
  let rest = text.trim();
  // Only ASCII letters fold, as on the server ("ſ" is no "S").
  const upper = rest.replace(/[a-z]/g, (c) => c.toUpperCase());
  for (const p of PREFIXES) {
    if (upper.startsWith(p)) {
      rest = rest.slice(p.length);
      break;
    }
  }
  const s = scanDecimal(rest.trim(), 2);
  if (!s.ok) throw new InputError(s.code, s.code === "too_precise" ? MONEY_TOO_PRECISE : MONEY_INVALID);
  return Number(s.value);
}

// Empty text is no value and no error; otherwise the value or the message.
export function parseMoneyOptional(text: string): { value?: number; error?: string } {
  if (text.trim() === "") return {};
  try {
    return { value: parseMoney(text) };
  } catch (e) {
    return { error: (e as Error).message };
  }
}

export function parseQuantity(text: string): number {
  const s = scanDecimal(text.trim(), 3);
  if (!s.ok) throw new InputError(s.code, s.code === "too_precise" ? QTY_TOO_PRECISE : QTY_INVALID);
  return Number(s.value);
}

// Base thousandths of a quantity typed in a sell unit of `factorMilli`.
export function toBaseQuantity(text: string, factorMilli: number): number {
  const q = BigInt(parseQuantity(text));
  const product = q * BigInt(factorMilli);
  if (product % 1000n !== 0n) throw new InputError("too_precise", QTY_TOO_PRECISE);
  const base = product / 1000n;
  if (base > MAX_SAFE) throw new InputError("invalid_amount", QTY_INVALID);
  return Number(base);
}

function group(digits: string): string {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

function magnitude(n: number | bigint): bigint {
  const b = BigInt(n);
  return b < 0n ? -b : b;
}

export function formatMoney(pesewas: number | bigint): string {
  const m = magnitude(pesewas);
  const text = "GH₵ " + group((m / 100n).toString()) + "." + (m % 100n).toString().padStart(2, "0");
  return BigInt(pesewas) < 0n ? "-" + text : text;
}

// 1234.56: no sign, no grouping, to prefill amount boxes.
export function formatAmountPlain(pesewas: number | bigint): string {
  const m = magnitude(pesewas);
  return (m / 100n).toString() + "." + (m % 100n).toString().padStart(2, "0");
}

export function formatQuantity(milli: number | bigint): string {
  const m = magnitude(milli);
  let out = (BigInt(milli) < 0n ? "-" : "") + (m / 1000n).toString();
  const frac = m % 1000n;
  if (frac !== 0n) out += "." + frac.toString().padStart(3, "0").replace(/0+$/, "");
  return out;
}

export function formatQuantityWithUnit(milli: number, unit: string): string {
  const plural = (unit === "piece" || unit === "litre") && milli !== 1000 && milli !== -1000;
  return formatQuantity(milli) + " " + unit + (plural ? "s" : "");
}

export function formatPercent(basisPoints: number): string {
  const m = magnitude(basisPoints);
  let out = (basisPoints < 0 ? "-" : "") + (m / 100n).toString();
  const frac = m % 100n;
  if (frac !== 0n) out += "." + frac.toString().padStart(2, "0").replace(/0+$/, "");
  return out;
}
