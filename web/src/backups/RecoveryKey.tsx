// The recovery key: shown on request until the owner says it is written
// down, then never again. It opens this shop's backups on another computer.
// The settings page shows it as a card, the setup wizard as a step.
import { useEffect, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { confirmRecoveryKeyWrite, recoveryKeyStatusQuery, showRecoveryKeyWrite } from "../api/backup";
import { useLocked, useServerData, useStillHere } from "../api/data";
import { ApiError, errorText } from "../api/errors";
import { useServerWrite } from "../api/write";
import { Button } from "../components/button";
import { Card, CardContent, CardHeader, CardTitle } from "../components/display";
import { CheckboxField } from "../components/form";

// The key's panel, in a card of its own (`card`) or inside the caller's;
// nothing once the key is confirmed, when `onConfirmed` runs (also when it
// was confirmed before).
export function RecoveryKeyPanel({ card = false, onConfirmed }: { card?: boolean; onConfirmed?: () => void }) {
  const locked = useLocked();
  const stillHere = useStillHere();
  const status = useServerData(recoveryKeyStatusQuery());
  const [key, setKey] = useState<string | null>(null);
  const [ticked, setTicked] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const showing = useServerWrite(showRecoveryKeyWrite);
  const confirming = useServerWrite(confirmRecoveryKeyWrite);
  const busy = showing.busy || confirming.busy;
  const [doneHere, setDoneHere] = useState(false);

  // The key never stays on screen behind the lock.
  const [wasLocked, setWasLocked] = useState(locked);
  if (locked !== wasLocked) {
    setWasLocked(locked);
    if (locked) {
      setKey(null);
      setTicked(false);
    }
  }

  const confirmed = doneHere || status.data?.confirmed === true;
  useEffect(() => {
    if (confirmed) onConfirmed?.();
  }, [confirmed, onConfirmed]);

  if (status.error && !status.data) {
    return (
      <Shell card={card}>
        <p role="alert" className="text-sm text-stamp">
          {errorText(status.error, "Couldn't check the recovery key.")}
        </p>
      </Shell>
    );
  }
  if (!status.data || confirmed) return null;

  const show = async () => {
    setError(null);
    try {
      const answer = await showing.run();
      if (stillHere()) setKey(answer.recovery_key);
    } catch (err) {
      // Confirmed meanwhile: the status, asked again, hides the panel.
      if (!(err instanceof ApiError && err.code === "already_confirmed") && stillHere()) setError("Couldn't get the recovery key.");
    }
  };

  const done = async () => {
    setError(null);
    try {
      await confirming.run();
      setKey(null);
      setTicked(false);
      setDoneHere(true);
      if (stillHere()) toast.success("Recovery key saved as written down");
    } catch {
      if (stillHere()) setError("Couldn't save that.");
    }
  };

  const shown = key !== null && !locked;
  return (
    <Shell card={card}>
      {shown ? (
        <>
          <p data-key-print className="rounded-[var(--radius)] bg-paper-deep p-4 font-mono text-lg break-words text-ink">
            {key}
          </p>
          <CheckboxField label="I have written this down and will keep it safe" checked={ticked} onChange={setTicked} />
          <div className="flex flex-wrap gap-3">
            <Button variant="outline" onClick={() => window.print()}>
              Print
            </Button>
            <Button disabled={!ticked || busy || locked} onClick={() => void done()}>
              Done
            </Button>
          </div>
        </>
      ) : (
        <>
          <p>Without this key, USB and cloud backups can't be opened.</p>
          <Button className="justify-self-start" disabled={busy || locked} onClick={() => void show()}>
            Show recovery key
          </Button>
        </>
      )}
      <p role="alert" className="min-h-5 text-sm text-stamp">
        {error ?? ""}
      </p>
    </Shell>
  );
}

function Shell({ card, children }: { card: boolean; children: ReactNode }) {
  const inside = (
    <>
      <CardHeader>
        <CardTitle>Recovery key</CardTitle>
      </CardHeader>
      <CardContent>{children}</CardContent>
    </>
  );
  return card ? (
    <Card data-card="recovery-key" role="region" aria-label="Recovery key">
      {inside}
    </Card>
  ) : (
    <div className="grid gap-5">{inside}</div>
  );
}
