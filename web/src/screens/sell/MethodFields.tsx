// The payment dialog's fields, one section a method: cash with its quick
// amounts, MoMo with its reference, bank, and credit for a chosen customer.
import type { Ref } from "react";
import type { Customer } from "../../api/types";
import { limitText } from "../../cart/checkout";
import { Button } from "../../components/button";
import { PaymentMark } from "../../components/display";
import { Field } from "../../components/form";
import { formatAmountPlain, formatMoney, parseMoney } from "../../money/money";
import { quickCash, type PaymentInputs, type Split } from "./payment";

export function MethodFields({
  inputs,
  setInput,
  split,
  cashMessage,
  cashRef,
  customer,
}: {
  inputs: PaymentInputs;
  setInput: (k: keyof PaymentInputs, value: string) => void;
  split: Split;
  cashMessage?: string;
  cashRef: Ref<HTMLInputElement>;
  customer: Customer | null;
}) {
  const cashBlank = inputs.cash.trim() === "";
  const typedCash = (() => {
    try {
      return cashBlank ? null : parseMoney(inputs.cash);
    } catch {
      return null;
    }
  })();
  return (
    <>
      <section className="grid gap-3 rounded-[var(--radius)] border border-green-900/15 p-4">
        <PaymentMark method="cash" className="justify-self-start" />
        <Field
          ref={cashRef}
          label="Cash received"
          hint="Leave empty for exact cash."
          inputMode="decimal"
          autoComplete="off"
          value={inputs.cash}
          error={cashMessage}
          onChange={(e) => setInput("cash", e.target.value)}
        />
        <div role="group" aria-label="Quick cash" className="flex flex-wrap gap-2">
          <Button size="sm" variant={cashBlank ? "default" : "outline"} aria-pressed={cashBlank} onClick={() => setInput("cash", "")}>
            Exact
          </Button>
          {quickCash(split.cashDue).map((a) => (
            <Button
              key={a}
              size="sm"
              variant={typedCash === a ? "default" : "outline"}
              aria-pressed={typedCash === a}
              onClick={() => setInput("cash", formatAmountPlain(a))}
            >
              {formatMoney(a)}
            </Button>
          ))}
        </div>
      </section>
      <section className="grid gap-3 rounded-[var(--radius)] border border-green-900/15 p-4">
        <PaymentMark method="momo" className="justify-self-start" />
        <div className="grid grid-cols-2 gap-3">
          <Field
            label="MoMo amount"
            inputMode="decimal"
            autoComplete="off"
            value={inputs.momo}
            error={split.errors.momo}
            onChange={(e) => setInput("momo", e.target.value)}
          />
          <Field
            label="MoMo reference"
            maxLength={40}
            autoComplete="off"
            value={inputs.momoRef}
            onChange={(e) => setInput("momoRef", e.target.value)}
          />
        </div>
      </section>
      <section className="grid gap-3 rounded-[var(--radius)] border border-green-900/15 p-4">
        <PaymentMark method="bank" className="justify-self-start" />
        <Field
          label="Bank amount"
          inputMode="decimal"
          autoComplete="off"
          value={inputs.bank}
          error={split.errors.bank}
          onChange={(e) => setInput("bank", e.target.value)}
        />
      </section>
      {customer ? (
        <section className="grid gap-3 rounded-[var(--radius)] border border-green-900/15 p-4">
          <PaymentMark method="credit" className="justify-self-start" />
          <Field
            label="On credit"
            inputMode="decimal"
            autoComplete="off"
            hint={`For ${customer.name}. Owes ${formatMoney(customer.balance_pesewas)}. ${
              customer.credit_limit_pesewas == null ? "No limit." : `Limit ${limitText(customer)}.`
            } Credit gives no change.`}
            value={inputs.credit}
            error={split.errors.credit}
            onChange={(e) => setInput("credit", e.target.value)}
          />
        </section>
      ) : null}
    </>
  );
}
