// Asks for a reason and sends a void; the caller's `send` is the write
// (with what it changes) or the request. Shared by every screen that voids something (a sale, a
// collection, an expense, a supplier payment).
import { useState, type FormEvent, type ReactNode } from "react";
import { toast } from "sonner";
import { useLocked, useStillHere } from "../api/data";
import { errorText } from "../api/errors";
import { Button } from "../components/button";
import { Dialog, DialogBody, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../components/dialog";
import { Field } from "../components/form";
import { useServerWrite, write, type Write } from "../api/write";

export function VoidDialog<T>({
  open,
  onOpenChange,
  title,
  message,
  submitLabel = "Void payment",
  successText = "Payment voided",
  failureText = "Couldn't void the payment.",
  send,
  onDone,
  hint,
  children,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  message?: string;
  // Shown under the reason while it is blank.
  hint?: string;
  // What the void undoes, shown above the reason.
  children?: ReactNode;
  submitLabel?: string;
  successText?: string;
  failureText?: string;
  send: Write<string, T> | ((reason: string) => Promise<T>);
  onDone?: (answer: T) => void;
}) {
  const locked = useLocked();
  const stillHere = useStillHere();
  const [reason, setReason] = useState("");
  const [error, setError] = useState<string | null>(null);
  const sending = useServerWrite(typeof send === "function" ? write(send) : send);
  const busy = sending.busy;

  // While the void is on its way the dialog stays: neither Escape, a click
  // outside nor Cancel closes it.
  const change = (next: boolean) => {
    if (!next && busy) return;
    onOpenChange(next);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || locked) return;
    setError(null);
    try {
      const answer = await sending.run(reason.trim());
      // Voided on the server: the caller hears of it whatever happened
      // meanwhile; the toast only shows to an unlocked screen.
      onDone?.(answer);
      if (stillHere()) toast.success(successText);
      onOpenChange(false);
    } catch (err) {
      if (stillHere()) setError(errorText(err, failureText));
    }
  };
  return (
    <Dialog open={open} onOpenChange={change}>
      <DialogContent showClose={!busy}>
        <form onSubmit={submit}>
          <DialogHeader>
            <DialogTitle>{title}</DialogTitle>
            {message ? <DialogDescription>{message}</DialogDescription> : null}
          </DialogHeader>
          <DialogBody>
            {children}
            <Field
              label="Reason"
              required
              maxLength={200}
              autoFocus
              value={reason}
              hint={hint && reason.trim() === "" ? hint : undefined}
              onChange={(e) => setReason(e.target.value)}
            />
            <p role="alert" className="min-h-5 text-sm text-stamp">
              {error}
            </p>
          </DialogBody>
          <DialogFooter>
            <Button variant="outline" disabled={busy} onClick={() => change(false)}>
              Cancel
            </Button>
            <Button type="submit" variant="destructive" disabled={busy || locked || reason.trim() === ""}>
              {submitLabel}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
