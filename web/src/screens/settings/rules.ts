// The rules of the settings forms, apart from the screen: the discount
// limits as percent text, the cash-up threshold, what a save sends, and
// the printer form against the stored printer.
import type { DiscountCaps, POSSettings, POSSettingsUpdate, PrinterConfig, PrinterKind } from "../../api/types";
import { formatAmountPlain, formatMoney, formatPercent, parseMoneyOptional, scanDecimal } from "../../money/money";

export const MAX_FOOTER = 120;
export const MAX_LIMIT_BP = 10_000;
export const MAX_THRESHOLD = 10_000_000;

export const LIMIT_MESSAGE = "Enter a limit between 0 and 100, with at most 2 decimals.";
export const THRESHOLD_MESSAGE = `Enter a threshold between ${formatMoney(0)} and ${formatMoney(MAX_THRESHOLD)}.`;

export const limitText = (bp: number | null | undefined) => formatPercent(bp ?? 0);

// A limit typed as a percentage, in basis points; null when refused.
export function parseLimit(text: string): number | null {
  const s = scanDecimal(text.trim(), 2);
  if (!s.ok || s.value > BigInt(MAX_LIMIT_BP)) return null;
  return Number(s.value);
}

export const thresholdText = (pesewas: number) => formatAmountPlain(pesewas);

export function parseThreshold(text: string): { value: number } | { error: string } {
  const r = parseMoneyOptional(text);
  if (r.error) return { error: r.error };
  if (r.value === undefined || r.value > MAX_THRESHOLD) return { error: THRESHOLD_MESSAGE };
  return { value: r.value };
}

export interface CounterForm {
  width: number;
  footer: string;
  cashier: string;
  manager: string;
  threshold: string;
}

export const counterForm = (pos: POSSettings | undefined, threshold: number | undefined): CounterForm => ({
  width: pos?.receipt_width ?? 80,
  footer: pos?.receipt_footer ?? "",
  cashier: limitText(pos?.discount_caps.cashier),
  manager: limitText(pos?.discount_caps.manager),
  threshold: threshold === undefined ? "" : thresholdText(threshold),
});

// What pressing "Save" sends: the till's settings (with the owner's limit
// as stored), the threshold when it changed, or the message that stops it.
// With nothing changed the till's settings are still sent, so "Save"
// always saves something.
export type CounterSave = { error: string } | { pos: POSSettingsUpdate | null; threshold: number | null };

export function counterSave(form: CounterForm, pos: POSSettings, storedThreshold: number | undefined): CounterSave {
  const cashier = parseLimit(form.cashier);
  const manager = parseLimit(form.manager);
  if (cashier === null || manager === null) return { error: LIMIT_MESSAGE };
  let threshold: number | null = null;
  if (storedThreshold !== undefined) {
    const t = parseThreshold(form.threshold);
    if ("error" in t) return t;
    if (t.value !== storedThreshold) threshold = t.value;
  }
  const caps: DiscountCaps = { cashier, manager, owner: pos.discount_caps.owner };
  const changed =
    form.width !== pos.receipt_width ||
    form.footer !== pos.receipt_footer ||
    cashier !== (pos.discount_caps.cashier ?? 0) ||
    manager !== (pos.discount_caps.manager ?? 0);
  const body = { receipt_width: form.width, receipt_footer: form.footer, discount_caps: caps };
  return { pos: changed || threshold === null ? body : null, threshold };
}

// The printer form: the address only for a network printer, the queue only
// for a USB one.
export function printerBody(f: PrinterConfig): PrinterConfig {
  return {
    kind: f.kind,
    address: f.kind === "network" ? f.address : "",
    queue: f.kind === "usb" ? f.queue : "",
    auto_print: f.auto_print,
  };
}

export const printerKind = (kind: string): PrinterKind => (kind === "network" || kind === "usb" ? kind : "none");

export function printerChanged(form: PrinterConfig, stored: PrinterConfig): boolean {
  const a = printerBody(form);
  const b = printerBody({ ...stored, kind: printerKind(stored.kind) });
  return a.kind !== b.kind || a.address !== b.address || a.queue !== b.queue || (a.kind !== "none" && a.auto_print !== b.auto_print);
}
