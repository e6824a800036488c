// Restoring a backup: from one of this computer's snapshots or from a file,
// staged first so that the backup's own shop shows before anything is
// replaced, then confirmed. The server restarts into the restored shop.
//
// Settings mode restores over the current shop and asks for its name to be
// typed; setup mode sets a new installation up from the backup, so the file
// needs its recovery key and a tick confirms.
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { toast } from "sonner";
import { confirmRestore, stageLocalRestore, stageUploadedRestore } from "../api/backup";
import { useLocked, useStillHere } from "../api/data";
import { errorText } from "../api/errors";
import type { RestorePreview } from "../api/types";
import { useServerWrite, write } from "../api/write";
import { Button } from "../components/button";
import { Dialog, DialogBody, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../components/dialog";
import { CheckboxField, Field } from "../components/form";
import { backupTime, nameConfirms } from "./rules";

export type RestoreMode = "settings" | "setup";
// A snapshot by its name, or a file the user chooses.
export type RestoreSource = { snapshot: string } | "file";

// A file sent up to be checked, and the checked staging restored: the
// server restarts into the restored shop, so nothing is asked again.
const checkFileWrite = write((a: { file: File; key: string; setup: boolean }) => stageUploadedRestore(a.file, a.key, a.setup));
const restoreWrite = write((a: { setup: boolean; stagedId: string }) => confirmRestore(a.setup, a.stagedId));

export function RestoreDialog({
  mode,
  source,
  shopName,
  onClose,
}: {
  mode: RestoreMode;
  source: RestoreSource;
  // The current shop's name, typed to confirm in settings mode.
  shopName: string;
  onClose: () => void;
}) {
  const locked = useLocked();
  const stillHere = useStillHere();
  const setup = mode === "setup";
  const [preview, setPreview] = useState<RestorePreview | null>(null);
  const [file, setFile] = useState<File | null>(null);
  const [key, setKey] = useState("");
  const [typed, setTyped] = useState("");
  const [understood, setUnderstood] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const checking = useServerWrite(checkFileWrite);
  const restoring = useServerWrite(restoreWrite);
  const busy = checking.busy || restoring.busy;
  const snapshot = source === "file" ? null : source.snapshot;

  // A snapshot is staged as the dialog opens, and again on unlocking when
  // the lock dropped the answer.
  const staged = useRef(false);
  useEffect(() => {
    if (snapshot === null || locked || staged.current) return;
    staged.current = true;
    const settle = (then: () => void) => {
      if (stillHere()) then();
      else staged.current = false;
    };
    stageLocalRestore(snapshot).then(
      (p) => settle(() => setPreview(p)),
      (err) => settle(() => setError(errorText(err, "Couldn't open that backup."))),
    );
  }, [snapshot, locked, stillHere]);

  const close = (open: boolean) => {
    if (!open && !busy) onClose();
  };

  const check = async (e: FormEvent) => {
    e.preventDefault();
    if (!file || (setup && key.trim() === "") || busy || locked) return;
    setError(null);
    try {
      const p = await checking.run({ file, key: key.trim(), setup });
      if (!stillHere()) return;
      setKey("");
      setPreview(p);
    } catch (err) {
      if (stillHere()) setError(errorText(err, "Couldn't open that file."));
    }
  };

  const confirmed = setup ? understood : nameConfirms(typed, shopName);
  const restore = async (e: FormEvent) => {
    e.preventDefault();
    if (!preview || !confirmed || busy || locked) return;
    setError(null);
    try {
      // A restart is marked by the request itself, also when the answer
      // finds the session locked.
      const answer = await restoring.run({ setup, stagedId: preview.staged_id });
      if (!stillHere()) return;
      if (!answer.restarting) toast.success("Tavro is restarting…");
      onClose();
    } catch (err) {
      if (stillHere()) setError(errorText(err, "Couldn't restore that backup."));
    }
  };

  const alert = (
    <p role="alert" className="min-h-5 text-sm text-stamp">
      {error ?? ""}
    </p>
  );

  let body;
  if (preview) {
    body = (
      <form onSubmit={restore} className="grid gap-4">
        <DialogBody>
          <section aria-label="The backup" className="grid gap-1 rounded-[var(--radius)] bg-paper-deep p-4">
            <h3 className="font-sign text-lg text-green-950">{preview.shop_name}</h3>
            {preview.last_activity_at ? <p>Last activity {backupTime(preview.last_activity_at)}</p> : null}
            <p>
              {preview.sales} sales, {preview.products} products
            </p>
          </section>
          <p className="font-semibold text-stamp">
            {setup
              ? "Tavro will be set up from this backup and restart."
              : "Everything recorded after this backup will be replaced. Tavro will restart."}
          </p>
          {setup ? (
            <CheckboxField label="I understand this sets up Tavro from this backup" checked={understood} onChange={setUnderstood} />
          ) : (
            <Field label={`Type "${shopName}" to confirm`} autoComplete="off" value={typed} onChange={(e) => setTyped(e.target.value)} />
          )}
          {alert}
        </DialogBody>
        <Footer busy={busy} onCancel={onClose}>
          <Button type="submit" variant="destructive" disabled={!confirmed || busy || locked}>
            Restore
          </Button>
        </Footer>
      </form>
    );
  } else if (snapshot !== null) {
    body = (
      <>
        <DialogBody>{error === null ? <p role="status">Opening backup…</p> : alert}</DialogBody>
        <Footer busy={false} onCancel={onClose} />
      </>
    );
  } else {
    body = (
      <form onSubmit={check} className="grid gap-4">
        <DialogBody>
          <Field
            label="Backup file"
            type="file"
            className="[&_input]:py-2"
            onChange={(e) => {
              setError(null);
              setFile(e.target.files?.[0] ?? null);
            }}
          />
          <Field
            label="Recovery key"
            type="password"
            autoComplete="off"
            spellCheck={false}
            required={setup}
            hint={setup ? undefined : "Only needed for a backup from another computer"}
            value={key}
            onChange={(e) => setKey(e.target.value)}
          />
          {alert}
        </DialogBody>
        <Footer busy={busy} onCancel={onClose}>
          <Button type="submit" disabled={!file || (setup && key.trim() === "") || busy || locked}>
            Check backup
          </Button>
        </Footer>
      </form>
    );
  }

  return (
    <Dialog open onOpenChange={close}>
      <DialogContent showClose={!busy}>
        <DialogHeader>
          <DialogTitle>Restore a backup</DialogTitle>
          {preview ? <DialogDescription>Check that this is the backup you want.</DialogDescription> : null}
        </DialogHeader>
        {body}
      </DialogContent>
    </Dialog>
  );
}

function Footer({ busy, onCancel, children }: { busy: boolean; onCancel: () => void; children?: ReactNode }) {
  return (
    <DialogFooter>
      <Button variant="outline" disabled={busy} onClick={onCancel}>
        Cancel
      </Button>
      {children}
    </DialogFooter>
  );
}
