// Records an expense or a drawing under the kind's pending key: a retry
// after a lost answer is the same request, and the server's replay of it
// closes the dialog as a success.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useLocked } from "../../api/data";
import { recordSpendingWrite } from "../../api/expenses";
import { dropKey, type IdempotencyKeyHolder } from "../../api/idempotency";
import type { ExpenseCategory } from "../../api/types";
import { Button } from "../../components/button";
import { MethodPicker, type MoneyOutMethod } from "../../components/choice";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/dialog";
import { Field, SelectField } from "../../components/form";
import { RepeatNotice } from "../../components/repeat-notice";
import { localDate } from "../../lib/dates";
import { useMoneyDialog } from "../../lib/money-dialog";
import { parseMoneyOptional } from "../../money/money";
import type { Kind } from "./ExpensesScreen";
import { EARLIEST_DATE } from "./rules";

export function AddDialog({
  open,
  onOpenChange,
  kind,
  keyHolder,
  categories,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  kind: Kind;
  keyHolder: IdempotencyKeyHolder;
  categories: ExpenseCategory[];
}) {
  const locked = useLocked();
  const { busy, message, repeat, setRepeat, edit, change, send } = useMoneyDialog(recordSpendingWrite, onOpenChange);
  const todayText = localDate(new Date());
  const [categoryId, setCategoryId] = useState("");
  const [amountText, setAmountText] = useState("");
  const [method, setMethod] = useState<MoneyOutMethod>("cash");
  const [momoRef, setMomoRef] = useState("");
  const [date, setDate] = useState(todayText);
  const [note, setNote] = useState("");
  // The kind the form was last filled for: an attempt left unanswered is
  // offered again as typed, so its retry is the same request.
  const filledFor = useRef<Kind | null>(null);

  // Every other opening starts a new form paid in cash, so a drawing never
  // takes the method of the expense before it.
  useEffect(() => {
    if (!open) return;
    if (keyHolder.key !== null && filledFor.current === kind) return;
    filledFor.current = kind;
    setCategoryId("");
    setAmountText("");
    setMethod("cash");
    setMomoRef("");
    setDate(localDate(new Date()));
    setNote("");
  }, [open, kind, keyHolder]);

  const amount = parseMoneyOptional(amountText);
  const amountError = amount.error ?? (amount.value !== undefined && amount.value <= 0 ? "Enter an amount above zero." : undefined);
  const ready =
    !busy &&
    !locked &&
    amount.value !== undefined &&
    !amountError &&
    (kind === "drawing" || categoryId !== "") &&
    date !== "" &&
    date <= todayText;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!ready || amount.value === undefined) return;
    const common = { method, momo_ref: method === "momo" ? momoRef.trim() : "", note: note.trim(), amount_pesewas: amount.value };
    void send(
      kind === "expense"
        ? { kind, key: keyHolder, body: { ...common, category_id: categoryId, expense_date: date } }
        : { kind, key: keyHolder, body: { ...common, drawing_date: date } },
      () => {
        setAmountText("");
        setNote("");
        setMomoRef("");
      },
      () => (kind === "expense" ? "Expense recorded" : "Drawing recorded"),
    );
  };

  return (
    <Dialog open={open} onOpenChange={change}>
      <DialogContent showClose={!busy}>
        <form onSubmit={submit}>
          <DialogHeader>
            <DialogTitle>{kind === "expense" ? "Add expense" : "Add drawing"}</DialogTitle>
          </DialogHeader>
          <DialogBody className="grid gap-4">
            {kind === "expense" ? (
              <SelectField label="Category" required value={categoryId} onChange={(e) => edit(setCategoryId)(e.target.value)}>
                <option value="">Choose a category</option>
                {categories.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.name}
                  </option>
                ))}
              </SelectField>
            ) : null}
            <Field
              label="Amount"
              inputMode="decimal"
              autoComplete="off"
              value={amountText}
              error={amountError}
              onChange={(e) => edit(setAmountText)(e.target.value)}
            />
            <MethodPicker label="How you paid" value={method} onChange={edit(setMethod)} disabled={busy} />
            {method === "momo" ? (
              <Field
                label="MoMo reference"
                maxLength={40}
                hint="From the MoMo message, if you have it."
                value={momoRef}
                onChange={(e) => edit(setMomoRef)(e.target.value)}
              />
            ) : null}
            <Field
              label="Date"
              type="date"
              min={EARLIEST_DATE}
              max={todayText}
              value={date}
              onChange={(e) => edit(setDate)(e.target.value)}
            />
            <Field label="Note" maxLength={200} value={note} onChange={(e) => edit(setNote)(e.target.value)} />
            {repeat ? (
              <RepeatNotice
                text="Check the list before recording this again."
                label="Record as new"
                onStartAgain={() => {
                  dropKey(keyHolder);
                  setRepeat(false);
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
              Save {kind}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
