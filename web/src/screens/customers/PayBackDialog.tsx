// Money paid back to a customer the shop owes, under the screen's pending
// key, as for a payment received.
import { useRef, useState, type FormEvent } from "react";
import { payBackWrite } from "../../api/customers";
import { useLocked } from "../../api/data";
import { dropKey, type IdempotencyKeyHolder } from "../../api/idempotency";
import type { Customer, PayBack } from "../../api/types";
import { Button } from "../../components/button";
import { MethodPicker, type MoneyOutMethod } from "../../components/choice";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/dialog";
import { Money, Steps } from "../../components/display";
import { Field } from "../../components/form";
import { FormFailure } from "../../components/repeat-notice";
import { useMoneyDialog } from "../../lib/money-dialog";
import { formatAmountPlain, formatMoney } from "../../money/money";
import { MONEY_STEPS, payBackOf } from "./rules";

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
  const amountRef = useRef<HTMLInputElement>(null);
  const credit = -customer.balance_pesewas;
  const [amountText, setAmountText] = useState(formatAmountPlain(credit));
  const [method, setMethod] = useState<MoneyOutMethod>("cash");
  const [momoRef, setMomoRef] = useState("");
  const [note, setNote] = useState("");
  const { busy, message, repeat, setRepeat, edit, change, send } = useMoneyDialog(payBackWrite, (open) => !open && onClose());

  const checked = payBackOf(amountText, credit);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (busy || locked || checked.amount === null) return;
    const body = { method, amount_pesewas: checked.amount, ...(method === "momo" ? { momo_ref: momoRef.trim() } : {}), note: note.trim() };
    void send(
      { key: keyHolder, customerId: customer.id, body },
      onDone,
      (p) => `Paid back ${formatMoney(p.amount_pesewas)} to ${customer.name}`,
    );
  };

  return (
    <Dialog open onOpenChange={change}>
      <DialogContent initialFocus={amountRef} showClose={!busy}>
        <form onSubmit={submit}>
          <DialogHeader>
            <DialogTitle>Pay back {customer.name}</DialogTitle>
          </DialogHeader>
          <DialogBody>
            <Steps label="Pay back" steps={MONEY_STEPS} current={checked.error === null ? "how" : "much"} />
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
            <FormFailure
              repeat={repeat}
              message={message}
              text="Check the statement before paying back again."
              label="Pay back as new"
              onStartAgain={() => {
                dropKey(keyHolder);
                setRepeat(false);
                amountRef.current?.focus();
              }}
            />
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
