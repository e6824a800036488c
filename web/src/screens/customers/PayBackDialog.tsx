// Money paid back to a customer the shop owes, under the screen's pending
// key, as for a payment received.
import { useRef, useState, type FormEvent } from "react";
import { toast } from "sonner";
import { payBack } from "../../api/customers";
import { useLocked, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { dropKey, failureDisplay, type IdempotencyKeyHolder } from "../../api/idempotency";
import type { Customer, PayBack } from "../../api/types";
import { Button } from "../../components/button";
import { MethodPicker, type MoneyOutMethod } from "../../components/choice";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/dialog";
import { Money, Steps } from "../../components/display";
import { Field } from "../../components/form";
import { RepeatNotice } from "../../components/repeat-notice";
import { formatAmountPlain } from "../../money/money";
import { payBackOf } from "./rules";

const steps = [
  { id: "much", label: "How much" },
  { id: "how", label: "How they paid" },
];

export function PayBackDialog({
  customer,
  keyHolder,
  onClose,
  onDone,
}: {
  customer: Customer;
  keyHolder: IdempotencyKeyHolder;
  onClose: () => void;
  onDone: (p: PayBack) => void;
}) {
  const locked = useLocked();
  const stillHere = useStillHere();
  const amountRef = useRef<HTMLInputElement>(null);
  const credit = -customer.balance_pesewas;
  const [amountText, setAmountText] = useState(formatAmountPlain(credit));
  const [method, setMethod] = useState<MoneyOutMethod>("cash");
  const [momoRef, setMomoRef] = useState("");
  const [note, setNote] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const [repeat, setRepeat] = useState(false);
  const [busy, setBusy] = useState(false);

  const checked = payBackOf(amountText, credit);

  const edit =
    <T,>(set: (v: T) => void) =>
    (v: T) => {
      setMessage(null);
      set(v);
    };

  const change = (next: boolean) => {
    if (!next && !busy) onClose();
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || locked || checked.amount === null) return;
    setBusy(true);
    setMessage(null);
    try {
      const answer = await payBack(keyHolder, customer.id, {
        method,
        amount_pesewas: checked.amount,
        ...(method === "momo" ? { momo_ref: momoRef.trim() } : {}),
        note: note.trim(),
      });
      onDone(answer);
    } catch (err) {
      if (!stillHere()) return;
      const shown = failureDisplay(err);
      if (shown === "repeat-notice") setRepeat(true);
      else if (shown === "inline") setMessage(errorText(err));
      else toast.error(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog open onOpenChange={change}>
      <DialogContent initialFocus={amountRef} showClose={!busy}>
        <form onSubmit={submit}>
          <DialogHeader>
            <DialogTitle>Pay back {customer.name}</DialogTitle>
          </DialogHeader>
          <DialogBody>
            <Steps label="Pay back" steps={steps} current={checked.error === null ? "how" : "much"} />
            <p className="flex items-center justify-between gap-2">
              <span className="text-ink-soft">You owe them</span>
              <Money pesewas={credit} size="lg" />
            </p>
            <Field
              ref={amountRef}
              label="Amount"
              inputMode="decimal"
              autoComplete="off"
              value={amountText}
              error={checked.error}
              onChange={(e) => edit(setAmountText)(e.target.value)}
            />
            <MethodPicker value={method} onChange={edit(setMethod)} disabled={busy} />
            {method === "momo" ? (
              <Field label="MoMo reference" maxLength={40} value={momoRef} onChange={(e) => edit(setMomoRef)(e.target.value)} />
            ) : null}
            <Field label="Note" maxLength={200} autoComplete="off" value={note} onChange={(e) => edit(setNote)(e.target.value)} />
            {repeat ? (
              <RepeatNotice
                text="Check the statement before paying back again."
                label="Pay back as new"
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
            <Button type="submit" variant="sun" size="lg" disabled={busy || locked || checked.error !== null || message !== null}>
              Pay back
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
