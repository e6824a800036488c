import { useState, type FormEvent } from "react";
import { toast } from "sonner";
import { errorText } from "../api/errors";
import { Button } from "./button";
import { Dialog, DialogBody, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "./dialog";
import { Field } from "./form";

// Asks for a reason and sends the void; the caller's `send` does the request.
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
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  message: string;
  submitLabel?: string;
  successText?: string;
  failureText?: string;
  send: (reason: string) => Promise<T>;
  onDone: (answer: T) => void;
}) {
  const [reason, setReason] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const answer = await send(reason.trim());
      toast.success(successText);
      onDone(answer);
      onOpenChange(false);
    } catch (err) {
      setError(errorText(err, failureText));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent>
        <form onSubmit={submit}>
          <DialogHeader>
            <DialogTitle>{title}</DialogTitle>
            <DialogDescription>{message}</DialogDescription>
          </DialogHeader>
          <DialogBody>
            <Field label="Reason" required maxLength={200} autoFocus value={reason} onChange={(e) => setReason(e.target.value)} />
            <p role="alert" className="min-h-5 text-sm text-stamp">
              {error}
            </p>
          </DialogBody>
          <DialogFooter>
            <Button variant="outline" onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
            <Button type="submit" variant="destructive" disabled={busy || reason.trim() === ""}>
              {submitLabel}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
