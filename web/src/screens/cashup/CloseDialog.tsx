// What the cash-up asks and offers around closing: the confirmation before
// closing the day, and the owner's offer of an update waiting to install.
import type { CashUp } from "../../api/types";
import { Button } from "../../components/button";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/dialog";
import { Card, CardContent, CardDescription, CardHeader, CardTitle, Notice } from "../../components/display";
import { formatMoney } from "../../money/money";
import { RestartNowButton } from "../../shell/NoticesBanner";
import { formatDate } from "../../lib/dates";
import { figures } from "./rules";

export function UpdateCard({ version, onHide }: { version: string; onHide: () => void }) {
  return (
    <Card size="sm" role="region" aria-label="Update ready">
      <CardHeader>
        <CardTitle>Tavro {version} is ready to install</CardTitle>
        <CardDescription>
          The day is closed, so this is a good time. Tavro restarts, installs it and opens again on its own.
        </CardDescription>
      </CardHeader>
      <CardContent className="flex flex-wrap gap-2">
        <RestartNowButton />
        <Button size="sm" variant="outline" onClick={onHide}>
          Not now
        </Button>
      </CardContent>
    </Card>
  );
}

// Asks once more before closing the day, with the counted and expected
// figures side by side.
export function CloseDialog({
  open,
  onOpenChange,
  day,
  f,
  note,
  closing,
  locked,
  onConfirm,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  day: CashUp;
  f: ReturnType<typeof figures>;
  note: string;
  closing: boolean;
  locked: boolean;
  onConfirm: () => void;
}) {
  return (
    <Dialog open={open} onOpenChange={(next) => !closing && onOpenChange(next)}>
      <DialogContent showClose={!closing}>
        <DialogHeader>
          <DialogTitle>Close {formatDate(day.business_date)}?</DialogTitle>
        </DialogHeader>
        <DialogBody>
          <p data-confirm="cash">
            Cash: counted {formatMoney(f.cash ?? 0)}, expected {formatMoney(f.expectedCash)}.
          </p>
          <p data-confirm="momo">
            MoMo: counted {formatMoney(f.momo ?? 0)}, expected {formatMoney(day.expected_momo_pesewas)}.
          </p>
          {f.noteRequired && note.trim() === "" ? (
            <Notice kind="alert">The figures changed since the page loaded. Cancel and add a note before closing.</Notice>
          ) : null}
          <p>Once closed, no sale or payment can be recorded for this day until the owner reopens it.</p>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" disabled={closing} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button variant="sun" disabled={closing || locked || !f.canClose} onClick={onConfirm}>
            Close cash-up
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
