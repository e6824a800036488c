// Pays a supplier under the account screen's pending key: a retry after a
// lost answer is the same payment, and the server's replay of it closes the
// dialog as a success.
import { useRef, useState, type FormEvent } from "react";
import { useLocked } from "../../api/data";
import { dropKey, type IdempotencyKeyHolder } from "../../api/idempotency";
import { paySupplierWrite } from "../../api/purchases";
import type { Supplier, SupplierPayment } from "../../api/types";
import { Button } from "../../components/button";
import { MethodPicker, type MoneyOutMethod } from "../../components/choice";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/dialog";
import { Money } from "../../components/display";
import { Field } from "../../components/form";
import { RepeatNotice } from "../../components/repeat-notice";
import { useMoneyDialog } from "../../lib/money-dialog";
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
  const { busy, message, repeat, setRepeat, edit, change, send } = useMoneyDialog(paySupplierWrite, onOpenChange);
  const amountRef = useRef<HTMLInputElement>(null);
  const [amountText, setAmountText] = useState("");
  const [method, setMethod] = useState<MoneyOutMethod>("cash");
  const [momoRef, setMomoRef] = useState("");
  const [note, setNote] = useState("");

  const typed = parseMoneyOptional(amountText);
  const amount = typed.value ?? (typed.error ? undefined : supplier.balance_pesewas);
  const amountError = typed.error ?? (typed.value !== undefined && typed.value <= 0 ? "Enter an amount above zero." : undefined);
  const ready = !busy && !locked && !amountError && amount !== undefined && amount > 0;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!ready || amount === undefined) return;
    const body = { method, amount_pesewas: amount, momo_ref: method === "momo" ? momoRef.trim() : "", note: note.trim() };
    void send(
      { key: keyHolder, supplierId: supplier.id, body },
      (paid) => {
        onPaid(paid);
        setAmountText("");
        setMomoRef("");
        setNote("");
        setMethod("cash");
      },
      (paid) => `Paid ${formatMoney(paid.amount_pesewas)} to ${paid.supplier_name}`,
    );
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
