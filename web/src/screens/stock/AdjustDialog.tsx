// Adjusting a variant's stock: adding, removing, writing off damage or
// setting a counted total, with the on hand it would leave.
import { useState } from "react";
import { toast } from "sonner";
import { productQuery } from "../../api/catalogue";
import { useServerData, useStillHere } from "../../api/data";
import { ApiError, errorText } from "../../api/errors";
import { adjustStockWrite } from "../../api/stock";
import type { StockRow } from "../../api/types";
import { useServerWrite } from "../../api/write";
import { Button } from "../../components/button";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/dialog";
import { Notice } from "../../components/display";
import { Field, Label, Select, StatusLine } from "../../components/form";
import { useFailureToast } from "../../lib/failure-toast";
import { formatQuantityWithUnit, QTY_INVALID, toBaseQuantity } from "../../money/money";
import { adjustKinds, adjustUnit, fullName, previewBalance, type AdjustKind } from "./rules";

export const REASON_MAX = 200;

export function AdjustDialog({ row, onClose }: { row: StockRow; onClose: () => void }) {
  const product = useServerData(productQuery(row.product_id));
  useFailureToast(product.error);
  const [kind, setKind] = useState<AdjustKind>("add");
  const [qty, setQty] = useState("");
  const [chosen, setChosen] = useState("");
  const [reason, setReason] = useState("");
  const [qtyError, setQtyError] = useState<string>();
  const [refused, setRefused] = useState<string>();
  const adjusting = useServerWrite(adjustStockWrite);
  const busy = adjusting.busy;
  const stillHere = useStillHere();

  const units = product.data?.variants.find((v) => v.id === row.variant_id)?.units.filter((u) => u.active) ?? [];
  const unit = adjustUnit(units, kind, chosen);
  let base: number | null = null;
  if (unit && qty.trim() !== "") {
    try {
      base = toBaseQuantity(qty, unit.factor_milli);
    } catch {
      base = null;
    }
  }

  const save = async () => {
    if (!unit) return;
    let qtyMilli: number;
    try {
      qtyMilli = toBaseQuantity(qty, unit.factor_milli);
    } catch (e) {
      setQtyError((e as Error).message || QTY_INVALID);
      return;
    }
    setQtyError(undefined);
    setRefused(undefined);
    try {
      await adjusting.run({ variant_id: row.variant_id, kind, qty_milli: qtyMilli, reason: reason.trim() });
      if (!stillHere()) return;
      toast.success("Stock adjusted");
      onClose();
    } catch (e) {
      if (!stillHere()) return;
      if (e instanceof ApiError && e.code === "insufficient_stock") setRefused(e.message);
      else toast.error(errorText(e));
    }
  };

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent>
        <form
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <DialogHeader>
            <DialogTitle>{"Adjust " + fullName(row)}</DialogTitle>
          </DialogHeader>
          <DialogBody>
            <fieldset className="grid gap-2">
              <legend className="mb-1 text-sm font-semibold">What happened?</legend>
              <div className="grid grid-cols-2 gap-2">
                {adjustKinds.map((k) => (
                  <label key={k.value} className="flex min-h-11 items-center gap-2 rounded-[var(--radius)] border border-green-900/15 px-3">
                    <input
                      type="radio"
                      name="adjust-kind"
                      className="size-5 accent-green-900"
                      checked={kind === k.value}
                      onChange={() => setKind(k.value)}
                    />
                    {k.label}
                  </label>
                ))}
              </div>
            </fieldset>
            <div className="grid items-start gap-3 sm:grid-cols-2">
              <Field
                label="Quantity"
                required
                inputMode="decimal"
                hint={kind === "count" ? "The total you counted." : undefined}
                value={qty}
                error={qtyError}
                onChange={(e) => setQty(e.target.value)}
              />
              <div className="grid gap-1.5">
                <Label htmlFor="adjust-unit">Unit</Label>
                <Select id="adjust-unit" value={unit?.id ?? ""} onChange={(e) => setChosen(e.target.value)}>
                  {units.map((u) => (
                    <option key={u.id} value={u.id}>
                      {u.name}
                    </option>
                  ))}
                </Select>
              </div>
            </div>
            <Field label="Reason" required maxLength={REASON_MAX} value={reason} onChange={(e) => setReason(e.target.value)} />
            <StatusLine>
              {base !== null ? "New on hand: " + formatQuantityWithUnit(previewBalance(kind, row.on_hand_milli, base), row.base_unit) : ""}
            </StatusLine>
            {refused ? <Notice kind="alert">{refused}</Notice> : null}
          </DialogBody>
          <DialogFooter>
            <Button variant="outline" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" disabled={busy || !unit || reason.trim() === ""}>
              Save adjustment
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
