// Holding the cart under a label, and the list of held carts to resume.
import { useState, type FormEvent } from "react";
import { format } from "date-fns";
import { toast } from "sonner";
import { useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { holdCartWrite } from "../../api/sales";
import type { HeldCart } from "../../api/types";
import { useServerWrite } from "../../api/write";
import { heldPayload, type Cart } from "../../cart/cart";
import { Button } from "../../components/button";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/dialog";
import { Field } from "../../components/form";
import { Sheet, SheetContent, SheetHeader, SheetTitle } from "../../components/dialog";

export function HoldDialog({
  cart,
  customerId,
  locked,
  onHeld,
  onClose,
}: {
  cart: Cart;
  customerId: string | null;
  locked: boolean;
  onHeld: () => void;
  onClose: () => void;
}) {
  const [label, setLabel] = useState("");
  const holding = useServerWrite(holdCartWrite);
  const sending = holding.busy;
  const stillHere = useStillHere();
  const hold = async (e: FormEvent) => {
    e.preventDefault();
    if (sending || locked) return;
    try {
      await holding.run({ label: label.trim(), payload: heldPayload(cart, customerId) });
      // Held on the server: the cart empties even if the screen locked
      // meanwhile, so it is never sold twice.
      onHeld();
      if (stillHere()) toast.success("Cart held");
    } catch (err) {
      if (stillHere()) toast.error(errorText(err));
    }
  };
  return (
    <Dialog open onOpenChange={(open) => !open && !sending && onClose()}>
      <DialogContent finalFocus={false}>
        <form onSubmit={hold}>
          <DialogHeader>
            <DialogTitle>Hold cart</DialogTitle>
          </DialogHeader>
          <DialogBody>
            <Field
              label="Label for held cart"
              hint="Optional, e.g. the customer's name."
              maxLength={60}
              autoFocus
              autoComplete="off"
              value={label}
              onChange={(e) => setLabel(e.target.value)}
            />
          </DialogBody>
          <DialogFooter>
            <Button variant="outline" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" disabled={sending || locked}>
              Hold
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

export function HeldPanel({
  held,
  canResume,
  onResume,
  onClose,
}: {
  held: HeldCart[] | null;
  canResume: boolean;
  onResume: (cart: HeldCart) => Promise<void>;
  onClose: () => void;
}) {
  const [resuming, setResuming] = useState(false);
  const able = canResume && !resuming;
  const resume = async (c: HeldCart) => {
    setResuming(true);
    try {
      await onResume(c);
    } finally {
      setResuming(false);
    }
  };
  return (
    <Sheet open onOpenChange={(open) => !open && onClose()}>
      <SheetContent side="right" finalFocus={false}>
        <SheetHeader>
          <SheetTitle>Held carts</SheetTitle>
        </SheetHeader>
        {!canResume ? <p className="text-ink-soft">Hold or finish the current cart first.</p> : null}
        {held === null ? (
          <p className="text-ink-soft">Loading…</p>
        ) : held.length === 0 ? (
          <p className="text-ink-soft">No held carts.</p>
        ) : (
          <ul aria-label="Held carts" className="grid gap-2 overflow-y-auto">
            {held.map((c) => (
              <li key={c.id} className="flex items-center gap-3 rounded-[var(--radius)] border border-green-900/15 p-3">
                <span className="grid min-w-0 flex-1">
                  <span className="truncate font-semibold">{c.label || heldTime(c.created_at)}</span>
                  <span className="text-sm text-ink-soft">{c.cashier_name}</span>
                </span>
                <Button variant="outline" disabled={!able} onClick={() => void resume(c)}>
                  Resume
                </Button>
              </li>
            ))}
          </ul>
        )}
      </SheetContent>
    </Sheet>
  );
}

// The local time of holding, as 14:05.
function heldTime(at: string): string {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? at : format(d, "HH:mm");
}
