// What the receive screen sends for a delivery, and where a refusal of it
// is shown.
import { ApiError, errorText } from "../../api/errors";
import type { NewPurchase } from "../../api/types";
import { dearestLine, type LineFigures } from "./rules";
import type { Form, Refusals } from "./ReceiveScreen";

// The delivery as the server takes it; called only once every line is priced
// and the amount paid (if any) is valid.
export function deliveryBody(sent: Form, figures: LineFigures[], paidAmount: number | undefined): NewPurchase {
  return {
    supplier_id: sent.supplierId,
    invoice_no: sent.invoice.trim(),
    purchase_date: sent.date,
    note: sent.note.trim(),
    lines: sent.lines.map((l, i) => ({
      variant_id: l.item.variant_id,
      sell_unit_id: l.unitId,
      qty_milli: figures[i].qtyMilli!,
      unit_cost_pesewas: figures[i].cost!,
    })),
    ...(sent.paidSome
      ? {
          paid: {
            method: sent.method,
            amount_pesewas: paidAmount!,
            momo_ref: sent.method === "momo" ? sent.momoRef.trim() : "",
            note: "",
          },
        }
      : {}),
  };
}

// A refused delivery: "repeat" when its key was already used for another
// body, else the message beside the field it is about.
export function refusalOf(err: unknown, sent: Form, figures: LineFigures[]): "repeat" | Refusals {
  const code = err instanceof ApiError ? err.code : "";
  const text = errorText(err);
  if (code === "idempotency_mismatch") return "repeat";
  if (code === "duplicate_invoice" || code === "invalid_invoice") return { invoice: text };
  if (code === "invalid_purchase_date") return { date: text };
  if (code === "exceeds_total") return { paid: text };
  if (code === "cost_too_high" && sent.lines.length > 0) {
    const at = Math.max(dearestLine(figures), 0);
    return { line: { key: sent.lines[at].key, text } };
  }
  return { general: text };
}
