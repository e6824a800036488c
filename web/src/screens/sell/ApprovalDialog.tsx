// A manager's or the owner's PIN on the spot, for a credit sale over the
// customer's limit. The approval holds for this sale's credit only (its
// scope).
import { useEffect, useRef, useState } from "react";
import { apiRequest } from "../../api/request";
import { errorText } from "../../api/errors";
import { PinPad } from "../../auth/PinPad";
import { Button } from "../../components/button";
import { Dialog, DialogBody, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../components/dialog";
import { formatMoney } from "../../money/money";
import { cn } from "../../lib/cn";

interface Approver {
  id: string;
  name: string;
  role: string;
}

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
  const [approvers, setApprovers] = useState<Approver[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<Approver | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const padArea = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (locked || approvers !== null) return;
    let live = true;
    apiRequest<Approver[]>("/auth/users")
      .then((list) => {
        if (!live) return;
        const able = (list ?? []).filter((u) => u.role === "owner" || u.role === "manager");
        setApprovers(able);
        if (able.length === 1) setChosen(able[0]);
      })
      .catch((e) => live && setLoadError(errorText(e, "Couldn't load managers.")));
    return () => {
      live = false;
    };
  }, [locked, approvers]);

  // The PIN is typed on the pad, which takes the keyboard from its area.
  useEffect(() => {
    if (chosen) padArea.current?.focus();
  }, [chosen]);

  const submit = async (pin: string) => {
    if (!chosen) return;
    setSending(true);
    setError(null);
    try {
      const a = await apiRequest<{ token: string }>("/auth/approvals", {
        body: { approver_id: chosen.id, pin, purpose: "credit_over_limit", scope: request.scope },
      });
      onGranted(a.token);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSending(false);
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
              <PinPad label={`${chosen.name}, enter your PIN`} onSubmit={(pin) => void submit(pin)} disabled={sending || locked} error={error} />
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
