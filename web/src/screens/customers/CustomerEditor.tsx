// Adds a customer or edits one. Owners and managers set the credit limit;
// the owner alone may give no limit at all.
import { useState, type FormEvent } from "react";
import { saveCustomerWrite } from "../../api/customers";
import { useLocked, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { useServerWrite } from "../../api/write";
import type { Customer, Role } from "../../api/types";
import { Button } from "../../components/button";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/dialog";
import { CheckboxField, Field } from "../../components/form";
import { formatAmountPlain } from "../../money/money";
import { editorBody } from "./rules";

export function CustomerEditor({
  customer,
  role,
  onClose,
  onSaved,
}: {
  // The customer being edited; none when adding.
  customer: Customer | null;
  role: Role;
  onClose: () => void;
  onSaved: (c: Customer) => void;
}) {
  const locked = useLocked();
  const stillHere = useStillHere();
  const staff = role !== "cashier";
  const [name, setName] = useState(customer?.name ?? "");
  const [phone, setPhone] = useState(customer?.phone ?? "");
  const [limitText, setLimitText] = useState(
    customer && customer.credit_limit_pesewas !== null ? formatAmountPlain(customer.credit_limit_pesewas) : "",
  );
  const [noLimit, setNoLimit] = useState(customer !== null && customer.credit_limit_pesewas === null);
  const [limitError, setLimitError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const saving = useServerWrite(saveCustomerWrite);
  const busy = saving.busy;

  const change = (open: boolean) => {
    if (!open && !busy) onClose();
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || locked || name.trim() === "") return;
    const made = editorBody({ name, phone, limitText, noLimit }, role, customer);
    if (made.error !== null) {
      setLimitError(made.error);
      return;
    }
    setError(null);
    try {
      onSaved(await saving.run({ id: customer?.id ?? null, body: made.body }));
    } catch (err) {
      if (stillHere()) setError(errorText(err));
    }
  };

  return (
    <Dialog open onOpenChange={change}>
      <DialogContent showClose={!busy}>
        <form onSubmit={submit}>
          <DialogHeader>
            <DialogTitle>{customer ? "Edit customer" : "New customer"}</DialogTitle>
          </DialogHeader>
          <DialogBody>
            <Field label="Name" required maxLength={80} autoFocus value={name} onChange={(e) => setName(e.target.value)} />
            <Field label="Phone" maxLength={20} inputMode="tel" type="tel" value={phone} onChange={(e) => setPhone(e.target.value)} />
            {staff ? (
              <Field
                label="Credit limit (GH₵)"
                inputMode="decimal"
                autoComplete="off"
                hint={customer ? "Leave as is to keep the current limit." : "Leave empty for no credit (GH₵ 0.00)."}
                value={noLimit && role === "owner" ? "" : limitText}
                disabled={noLimit && role === "owner"}
                error={limitError}
                onChange={(e) => {
                  setLimitError(null);
                  setLimitText(e.target.value);
                }}
              />
            ) : null}
            {role === "owner" ? (
              <CheckboxField
                label="No limit"
                checked={noLimit}
                onChange={(v) => {
                  setLimitError(null);
                  setNoLimit(v);
                  if (v) setLimitText("");
                }}
              />
            ) : null}
            <p role="alert" className="min-h-5 text-sm text-stamp">
              {error}
            </p>
          </DialogBody>
          <DialogFooter>
            <Button variant="outline" disabled={busy} onClick={() => change(false)}>
              Cancel
            </Button>
            <Button type="submit" disabled={busy || locked || name.trim() === ""}>
              {customer ? "Save" : "Add customer"}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
