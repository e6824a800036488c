// Pays a supplier under the account screen's pending key: a retry after a
// lost answer is the same payment, and the server's replay of it closes the
// dialog as a success.
import { useRef, useState, type FormEvent } from "react";
import { toast } from "sonner";
import { useLocked, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { dropKey, failureDisplay, type IdempotencyKeyHolder } from "../../api/idempotency";
import { paySupplier } from "../../api/purchases";
import type { Supplier, SupplierPayment } from "../../api/types";
import { Button } from "../../components/button";
import { MethodPicker, type MoneyOutMethod } from "../../components/choice";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/dialog";
import { Money } from "../../components/display";
import { Field } from "../../components/form";
import { RepeatNotice } from "../../components/repeat-notice";
import { formatMoney, parseMoneyOptional } from "../../money/money";

export function PayDialog({
  open,
  onOpenChange,
  supplier,
  keyHolder,
  onPaid,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  supplier: Supplier;
  keyHolder: IdempotencyKeyHolder;
  onPaid: (p: SupplierPayment) => void;
}) {
  const locked = useLocked();
  const stillHere = useStillHere();
  const amountRef = useRef<HTMLInputElement>(null);
  const [amountText, setAmountText] = useState("");
  const [method, setMethod] = useState<MoneyOutMethod>("cash");
  const [momoRef, setMomoRef] = useState("");
  const [note, setNote] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const [repeat, setRepeat] = useState(false);
  const [busy, setBusy] = useState(false);

  const typed = parseMoneyOptional(amountText);
  const amount = typed.value ?? (typed.error ? undefined : supplier.balance_pesewas);
  const amountError = typed.error ?? (typed.value !== undefined && typed.value <= 0 ? "Enter an amount above zero." : undefined);
  const ready = !busy && !locked && !amountError && amount !== undefined && amount > 0;

  // Any change clears the dialog's message.
  const edit =
    <T,>(set: (v: T) => void) =>
    (v: T) => {
      setMessage(null);
      set(v);
    };

  const change = (next: boolean) => {
    if (!next && busy) return;
    onOpenChange(next);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!ready || amount === undefined) return;
    setBusy(true);
    setMessage(null);
    try {
      const paid = await paySupplier(keyHolder, supplier.id, {
        method,
        amount_pesewas: amount,
        momo_ref: method === "momo" ? momoRef.trim() : "",
        note: note.trim(),
      });
      setBusy(false);
      onPaid(paid);
      if (stillHere()) toast.success(`Paid ${formatMoney(paid.amount_pesewas)} to ${paid.supplier_name}`);
      setAmountText("");
      setMomoRef("");
      setNote("");
      setMethod("cash");
      onOpenChange(false);
    } catch (err) {
      setBusy(false);
      if (!stillHere()) return;
      const shown = failureDisplay(err);
      if (shown === "repeat-notice") setRepeat(true);
      else if (shown === "inline") setMessage(errorText(err));
      else toast.error(errorText(err));
    }
  };

  return (
    <Dialog open={open} onOpenChange={change}>
      <DialogContent showClose={!busy} initialFocus={amountRef}>
        <form onSubmit={submit}>
          <DialogHeader>
            <DialogTitle>Pay {supplier.name}</DialogTitle>
          </DialogHeader>
          <DialogBody className="pb-2">
            <p className="flex items-baseline justify-between gap-3">
              <span className="text-ink-soft">You owe</span>
              <Money pesewas={supplier.balance_pesewas} size="lg" />
            </p>
            <Field
              ref={amountRef}
              label="Amount"
              inputMode="decimal"
              autoComplete="off"
              hint="Leave empty for the full balance."
              value={amountText}
              error={amountError}
              onChange={(e) => edit(setAmountText)(e.target.value)}
            />
            <MethodPicker label="How you paid" value={method} onChange={edit(setMethod)} disabled={busy} />
            {method === "momo" ? (
              <Field label="MoMo reference" maxLength={40} value={momoRef} onChange={(e) => edit(setMomoRef)(e.target.value)} />
            ) : null}
            <Field label="Note" maxLength={200} value={note} onChange={(e) => edit(setNote)(e.target.value)} />
            {repeat ? (
              <RepeatNotice
                text="Check the statement before recording this payment again."
                label="Record as a new payment"
                onStartAgain={() => {
                  dropKey(keyHolder);
                  setRepeat(false);
                  amountRef.current?.focus();
                }}
              />
            ) : null}
            {message ? (
              <p role="alert" className="text-sm text-stamp">
                {message}
              </p>
            ) : null}
          </DialogBody>
          <DialogFooter>
            <Button variant="outline" disabled={busy} onClick={() => change(false)}>
              Cancel
            </Button>
            <Button type="submit" disabled={!ready}>
              Pay supplier
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
