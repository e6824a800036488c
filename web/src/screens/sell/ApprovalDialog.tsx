// A manager's or the owner's PIN on the spot, for a credit sale over the
// customer's limit. The approval holds for this sale's credit only (its
// scope).
import { useEffect, useMemo, useRef, useState } from "react";
import { useServerData } from "../../api/data";
import { errorText } from "../../api/errors";
import type { UserTile as Approver } from "../../api/types";
import { requestApprovalWrite, signInTilesQuery } from "../../api/users";
import { useServerWrite } from "../../api/write";
import { PinPad } from "../../auth/PinPad";
import { Button } from "../../components/button";
import { Dialog, DialogBody, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../components/dialog";
import { formatMoney } from "../../money/money";
import { cn } from "../../lib/cn";

export interface ApprovalRequest {
  message: string;
  details?: unknown;
  scope: string;
}

// "Owes · Limit · This sale" when the refusal carries the three amounts.
export function limitLine(details: unknown): string | null {
  if (details === null || typeof details !== "object") return null;
  const d = details as Record<string, unknown>;
  const amounts = [d.balance_pesewas, d.limit_pesewas, d.needed_pesewas];
  if (!amounts.every((a) => Number.isSafeInteger(a))) return null;
  const [balance, limit, needed] = amounts as number[];
  return `Owes ${formatMoney(balance)} · Limit ${formatMoney(limit)} · This sale ${formatMoney(needed)}`;
}

export function ApprovalDialog({
  request,
  locked,
  onGranted,
  onCancel,
}: {
  request: ApprovalRequest;
  locked: boolean;
  onGranted: (token: string) => void;
  onCancel: () => void;
}) {
  const tiles = useServerData(signInTilesQuery());
  const approvers = useMemo(() => (tiles.data ? tiles.data.filter((u) => u.role === "owner" || u.role === "manager") : null), [tiles.data]);
  const loadError = tiles.error ? errorText(tiles.error, "Couldn't load managers.") : null;
  const [picked, setChosen] = useState<Approver | null>(null);
  // With only one who can approve, that one is chosen.
  const chosen = picked ?? (approvers?.length === 1 ? approvers[0] : null);
  const [error, setError] = useState<string | null>(null);
  const approval = useServerWrite(requestApprovalWrite);
  const sending = approval.busy;
  const padArea = useRef<HTMLDivElement>(null);

  // The PIN is typed on the pad, which takes the keyboard from its area.
  useEffect(() => {
    if (chosen) padArea.current?.focus();
  }, [chosen]);

  const submit = async (pin: string) => {
    if (!chosen) return;
    setError(null);
    try {
      const a = await approval.run({ approver_id: chosen.id, pin, purpose: "credit_over_limit", scope: request.scope });
      onGranted(a.token);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const line = limitLine(request.details);
  return (
    <Dialog open onOpenChange={(open) => !open && !sending && onCancel()}>
      <DialogContent finalFocus={false} showClose={false}>
        <DialogHeader>
          <DialogTitle>Manager approval</DialogTitle>
          <DialogDescription>{request.message}</DialogDescription>
          {line ? <p className="text-sm font-semibold">{line}</p> : null}
        </DialogHeader>
        <DialogBody>
          {loadError ? (
            <p role="alert" className="text-sm text-stamp">
              {loadError}
            </p>
          ) : approvers === null ? (
            <p className="text-ink-soft">Loading managers…</p>
          ) : approvers.length === 0 ? (
            <p className="text-ink-soft">No manager or owner can approve right now.</p>
          ) : (
            <div role="group" aria-label="Approver" className="flex flex-wrap gap-2">
              {approvers.map((a) => (
                <button
                  key={a.id}
                  type="button"
                  aria-pressed={chosen?.id === a.id}
                  onClick={() => {
                    setChosen(a);
                    setError(null);
                    padArea.current?.focus();
                  }}
                  className={cn(
                    "h-11 rounded-full border px-4 font-semibold",
                    chosen?.id === a.id ? "border-green-900 bg-green-900 text-paper-light" : "border-green-900/25 bg-paper-light",
                  )}
                >
                  {a.name}
                </button>
              ))}
            </div>
          )}
          <div ref={padArea} tabIndex={-1} className="grid justify-items-center outline-none">
            {chosen ? (
              <PinPad
                label={`${chosen.name}, enter your PIN`}
                onSubmit={(pin) => void submit(pin)}
                disabled={sending || locked}
                error={error}
              />
            ) : null}
          </div>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" disabled={sending} onClick={onCancel}>
            Cancel
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
