// Adds a supplier or edits one's name and phone; used by the supplier list,
// a supplier's account and the receive-stock screen.
import { useState, type FormEvent } from "react";
import { useLocked, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { saveSupplierWrite } from "../../api/purchases";
import type { Supplier, SupplierBody } from "../../api/types";
import { useServerWrite, type ServerWrite } from "../../api/write";
import { Button } from "../../components/button";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/dialog";
import { Field } from "../../components/form";

export function SupplierDialog({
  open,
  onOpenChange,
  editing,
  onSaved,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  // The supplier being edited; none for a new one.
  editing?: Supplier;
  onSaved?: (s: Supplier) => void;
}) {
  // While saving, neither Escape, a click outside nor Cancel closes it.
  const saving = useServerWrite(saveSupplierWrite);
  const busy = saving.busy;
  const change = (next: boolean) => {
    if (!next && busy) return;
    onOpenChange(next);
  };
  return (
    <Dialog open={open} onOpenChange={change}>
      {open ? <Form editing={editing} saving={saving} close={() => onOpenChange(false)} onSaved={onSaved} /> : null}
    </Dialog>
  );
}

function Form({
  editing,
  saving,
  close,
  onSaved,
}: {
  editing?: Supplier;
  saving: ServerWrite<{ id: string | null; body: SupplierBody }, Supplier>;
  close: () => void;
  onSaved?: (s: Supplier) => void;
}) {
  const locked = useLocked();
  const stillHere = useStillHere();
  const [name, setName] = useState(editing?.name ?? "");
  const [phone, setPhone] = useState(editing?.phone ?? "");
  const [error, setError] = useState<string | null>(null);
  const busy = saving.busy;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || locked || name.trim() === "") return;
    setError(null);
    const body = { name: name.trim(), phone: phone.trim() };
    try {
      const saved = await saving.run({ id: editing?.id ?? null, body });
      onSaved?.(saved);
      close();
    } catch (err) {
      if (stillHere()) setError(errorText(err));
    }
  };

  return (
    <DialogContent showClose={!busy}>
      <form onSubmit={submit}>
        <DialogHeader>
          <DialogTitle>{editing ? "Edit supplier" : "New supplier"}</DialogTitle>
        </DialogHeader>
        <DialogBody className="pb-2">
          <Field label="Name" required maxLength={80} autoFocus autoComplete="off" value={name} onChange={(e) => setName(e.target.value)} />
          <Field
            label="Phone"
            type="tel"
            inputMode="tel"
            maxLength={20}
            autoComplete="off"
            value={phone}
            onChange={(e) => setPhone(e.target.value)}
          />
          {error ? (
            <p role="alert" className="text-sm text-stamp">
              {error}
            </p>
          ) : null}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" disabled={busy} onClick={close}>
            Cancel
          </Button>
          <Button type="submit" disabled={busy || locked || name.trim() === ""}>
            {editing ? "Save" : "Add supplier"}
          </Button>
        </DialogFooter>
      </form>
    </DialogContent>
  );
}
