// The stock screen's rules: a row's level and label, what an adjustment
// would leave on hand, and how a movement reads.
import type { CatalogueUnit, StockRow } from "../../api/types";
import type { StockStatus } from "../../components/display";
import { formatQuantity } from "../../money/money";

export type AdjustKind = "add" | "remove" | "damage" | "count";

export const adjustKinds: { value: AdjustKind; label: string }[] = [
  { value: "add", label: "Add" },
  { value: "remove", label: "Remove" },
  { value: "damage", label: "Damaged" },
  { value: "count", label: "Stock count" },
];

export function levelOf(row: Pick<StockRow, "on_hand_milli" | "low">): StockStatus {
  if (row.on_hand_milli <= 0) return "out";
  return row.low ? "low" : "ok";
}

// The product's name, and the variant's only when the product has more
// than one row in the answer.
export function itemLabel(row: StockRow, rows: StockRow[]): string {
  const several = rows.filter((r) => r.product_id === row.product_id).length > 1;
  return several && row.variant_name !== "" ? `${row.product_name} · ${row.variant_name}` : row.product_name;
}

// The product's name, and the variant's whenever it has one.
export const fullName = (row: Pick<StockRow, "product_name" | "variant_name">) =>
  row.variant_name !== "" ? `${row.product_name} · ${row.variant_name}` : row.product_name;

// The on hand an adjustment of `qty` thousandths would leave.
export function previewBalance(kind: AdjustKind, onHand: number, qty: number): number {
  switch (kind) {
    case "add":
      return onHand + qty;
    case "remove":
    case "damage":
      return onHand - qty;
    case "count":
      return qty;
  }
}

// The unit a quantity is typed in: the chosen one; else, for a stock count,
// the default; else the one holding the most base units (first of equals).
export function adjustUnit(units: CatalogueUnit[], kind: AdjustKind, chosen: string): CatalogueUnit | undefined {
  const picked = units.find((u) => u.id === chosen);
  if (picked) return picked;
  if (kind === "count") {
    const d = units.find((u) => u.is_default);
    if (d) return d;
  }
  let best: CatalogueUnit | undefined;
  for (const u of units) if (best === undefined || u.factor_milli > best.factor_milli) best = u;
  return best;
}

// "sale_void" reads "Sale Void".
export function movementType(type: string): string {
  return type
    .replace("_", " ")
    .split(" ")
    .map((w) => (w === "" ? w : w[0].toUpperCase() + w.slice(1)))
    .join(" ");
}

export function changeText(qtyMilli: number, base: string): string {
  return (qtyMilli > 0 ? "+" : "") + formatQuantity(qtyMilli) + " " + base;
}
