// Money a customer pays on account, under the screen's pending key: a retry
// after a lost answer is the same request, and the server's replay of it is
// the payment that went through.
import { useRef, useState, type FormEvent } from "react";
import { openSalesQuery, receivePaymentWrite } from "../../api/customers";
import { useLocked, useServerData } from "../../api/data";
import { errorText } from "../../api/errors";
import { dropKey, type IdempotencyKeyHolder } from "../../api/idempotency";
import type { Collection, Customer } from "../../api/types";
import { Button } from "../../components/button";
import { MethodPicker, type MoneyOutMethod } from "../../components/choice";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/dialog";
import { Money, Steps } from "../../components/display";
import { CheckboxField, Field, Input, Label } from "../../components/form";
import { FormFailure } from "../../components/repeat-notice";
import { LoadFailed } from "../../components/load-failed";
import { useMoneyDialog } from "../../lib/money-dialog";
import { formatMoney } from "../../money/money";
import { MONEY_STEPS, receiptOf } from "./rules";
import { formatDate } from "../../lib/dates";

export function ReceiveDialog({
  customer,
  keyHolder,
  onClose,
  onDone,
}: {
  customer: Customer;
  keyHolder: IdempotencyKeyHolder;
  onClose: () => void;
  onDone: (c: Collection) => void;
}) {
  const locked = useLocked();
  const amountRef = useRef<HTMLInputElement>(null);
  const [amountText, setAmountText] = useState("");
  const [method, setMethod] = useState<MoneyOutMethod>("cash");
  const [momoRef, setMomoRef] = useState("");
  const [choose, setChoose] = useState(false);
  const [boxes, setBoxes] = useState<Record<string, string>>({});
  const { busy, message, repeat, setRepeat, edit, change, send } = useMoneyDialog(receivePaymentWrite, (open) => !open && onClose());

  const open = useServerData({ ...openSalesQuery(customer.id), enabled: choose, staleTime: 0 });
  const sales = open.data ?? [];
  const r = receiptOf(amountText, customer.balance_pesewas, choose, sales, boxes);
  const typedValid = amountText.trim() !== "" && r.amountError === null;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (busy || locked || !r.ready || r.amount === null) return;
    const body = { method, amount_pesewas: r.amount, momo_ref: method === "momo" ? momoRef.trim() : "", allocations: r.allocations };
    void send({ key: keyHolder, customerId: customer.id, body }, onDone, () => "Payment received");
  };

  return (
    <Dialog open onOpenChange={change}>
      <DialogContent initialFocus={amountRef} showClose={!busy}>
        <form onSubmit={submit}>
          <DialogHeader>
            <DialogTitle>Receive payment from {customer.name}</DialogTitle>
          </DialogHeader>
          <DialogBody>
            <Steps label="Receive payment" steps={MONEY_STEPS} current={typedValid ? "how" : "much"} />
            <p className="flex items-center justify-between gap-2">
              <span className="text-ink-soft">Owes you</span>
              <Money pesewas={customer.balance_pesewas} size="lg" />
            </p>
            <Field
              ref={amountRef}
              label="Amount"
              inputMode="decimal"
              autoComplete="off"
              hint="Leave empty for the full balance."
              value={amountText}
              error={r.amountError}
              onChange={(e) => edit(setAmountText)(e.target.value)}
            />
            <MethodPicker value={method} onChange={edit(setMethod)} disabled={busy} />
            {method === "momo" ? (
              <Field label="MoMo reference" maxLength={40} value={momoRef} onChange={(e) => edit(setMomoRef)(e.target.value)} />
            ) : null}
            <CheckboxField label="Choose which sales" checked={choose} onChange={edit(setChoose)} />
            {!choose ? (
              <p className="text-sm text-ink-soft">Pays oldest first</p>
            ) : (
              <div className="grid gap-2">
                {open.isPending ? <p className="text-ink-soft">Loading sales…</p> : null}
                {open.isError ? (
                  <LoadFailed inline messages={errorText(open.error, "Couldn't load the sales.")} onRetry={() => void open.refetch()} />
                ) : null}
                {open.isSuccess && sales.length === 0 ? <p className="text-ink-soft">No open sales.</p> : null}
                {sales.length > 0 ? (
                  <ul aria-label="Open sales" className="grid gap-2">
                    {sales.map((s) => {
                      const id = `pay-${s.sale_id}`;
                      const err = r.saleErrors[s.sale_id];
                      return (
                        <li key={s.sale_id} className="grid gap-1">
                          <div className="flex items-center gap-3">
                            <span className="grid min-w-0 flex-1">
                              <span className="font-semibold">{s.receipt_no}</span>
                              <span className="text-sm text-ink-soft">
                                {formatDate(s.business_date)} · open {formatMoney(s.open_pesewas)}
                              </span>
                            </span>
                            <Label htmlFor={id} className="sr-only">
                              Pay {s.receipt_no}
                            </Label>
                            <Input
                              id={id}
                              className="w-32"
                              inputMode="decimal"
                              autoComplete="off"
                              aria-invalid={err ? true : undefined}
                              aria-describedby={err ? `${id}-error` : undefined}
                              value={boxes[s.sale_id] ?? ""}
                              onChange={(e) => edit(setBoxes)({ ...boxes, [s.sale_id]: e.target.value })}
                            />
                          </div>
                          {err ? (
                            <p id={`${id}-error`} className="text-sm text-stamp">
                              {err}
                            </p>
                          ) : null}
                        </li>
                      );
                    })}
                  </ul>
                ) : null}
                {r.sumError ? (
                  <p role="alert" className="text-sm text-stamp">
                    {r.sumError}
                  </p>
                ) : null}
                <p className="text-sm text-ink-soft">Anything left over pays the oldest sales first.</p>
              </div>
            )}
            <FormFailure
              repeat={repeat}
              message={message}
              text="Check the statement before recording this payment again."
              label="Record as a new payment"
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
            <Button type="submit" variant="sun" size="lg" disabled={busy || locked || !r.ready || message !== null}>
              Receive payment
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
