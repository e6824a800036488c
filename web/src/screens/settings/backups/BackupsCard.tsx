// The "Backups" card: when the last backup was made, backing up now, and
// for the owner the USB download and restoring from a file or from one of
// the earlier backups.
import { useState } from "react";
import { toast } from "sonner";
import { BACKUP_EXPORT_URL, backupNowWrite, backupStatusQuery, snapshotsQuery } from "../../../api/backup";
import { useLocked, useServerData, useStillHere } from "../../../api/data";
import { errorText } from "../../../api/errors";
import type { BackupStatus, Snapshot } from "../../../api/types";
import { useServerWrite } from "../../../api/write";
import { useAuth } from "../../../auth/AuthProvider";
import { RestoreDialog, type RestoreSource } from "../../../backups/RestoreDialog";
import { backupTime, shownSnapshots, SNAPSHOTS_SHOWN } from "../../../backups/rules";
import { Button, buttonClass } from "../../../components/button";
import { Card, CardContent, CardHeader, CardTitle, Notice, Skeleton, StatusMark } from "../../../components/display";

export function BackupsCard() {
  const { user, status: app } = useAuth();
  const owner = user?.role === "owner";
  const locked = useLocked();
  const stillHere = useStillHere();
  const status = useServerData(backupStatusQuery());
  const snapshots = useServerData({ ...snapshotsQuery(), enabled: owner });
  const backingUp = useServerWrite(backupNowWrite);
  const busy = backingUp.busy;
  const [restoring, setRestoring] = useState<RestoreSource | null>(null);

  const now = async () => {
    try {
      const made = await backingUp.run();
      if (stillHere()) {
        if (made.created) toast.success("Backup saved");
        else toast.info("Nothing changed since the last backup");
      }
    } catch (err) {
      if (stillHere()) toast.error(errorText(err, "Couldn't back up."));
    }
  };

  return (
    <Card data-card="backups" role="region" aria-labelledby="backups-title">
      <CardHeader>
        <CardTitle id="backups-title">Backups</CardTitle>
      </CardHeader>
      <CardContent>
        {status.error ? <Notice kind="alert">{errorText(status.error, "Couldn't load backup status.")}</Notice> : null}
        {status.data ? (
          <StatusLines status={status.data} />
        ) : status.isPending ? (
          <div>
            <span role="status" className="sr-only">
              Loading
            </span>
            <Skeleton className="h-5 w-48" />
          </div>
        ) : null}
        <div className="flex flex-wrap gap-3">
          <Button disabled={busy || locked} onClick={() => void now()}>
            Back up now
          </Button>
          {owner ? (
            <>
              <a className={buttonClass("outline")} href={BACKUP_EXPORT_URL} download>
                Download backup for USB
              </a>
              <Button variant="outline" onClick={() => setRestoring("file")}>
                Restore from a file…
              </Button>
            </>
          ) : null}
        </div>
        {owner ? (
          snapshots.error ? (
            <Notice kind="alert">{errorText(snapshots.error, "Couldn't load the backups.")}</Notice>
          ) : snapshots.data ? (
            <EarlierBackups list={snapshots.data} onRestore={(name) => setRestoring({ snapshot: name })} />
          ) : null
        ) : null}
      </CardContent>
      {restoring ? (
        <RestoreDialog mode="settings" source={restoring} shopName={app?.shop_name ?? ""} onClose={() => setRestoring(null)} />
      ) : null}
    </Card>
  );
}

function StatusLines({ status }: { status: BackupStatus }) {
  const { cloud } = status;
  return (
    <div className="grid gap-1">
      {status.last_snapshot_at ? (
        <StatusMark status="ok" label={"Last backup " + backupTime(status.last_snapshot_at)} />
      ) : (
        <StatusMark status="low" label="No backup yet" />
      )}
      {status.last_error ? <StatusMark status="out" label={"Last backup failed: " + status.last_error} /> : null}
      {cloud.enabled && cloud.last_upload_at ? <StatusMark status="ok" label={"Cloud upload " + backupTime(cloud.last_upload_at)} /> : null}
      {cloud.enabled && cloud.last_error ? <StatusMark status="out" label={"Cloud upload failed: " + cloud.last_error} /> : null}
    </div>
  );
}

function EarlierBackups({ list, onRestore }: { list: Snapshot[]; onRestore: (name: string) => void }) {
  const [expanded, setExpanded] = useState(false);
  if (list.length === 0) return null;
  return (
    <section aria-labelledby="earlier-backups" className="grid gap-2">
      <h3 id="earlier-backups" className="font-semibold">
        Earlier backups
      </h3>
      <ul className="grid divide-y divide-green-900/10 rounded-[var(--radius)] border border-green-900/15">
        {shownSnapshots(list, expanded).map((s) => {
          const when = backupTime(s.at);
          return (
            <li key={s.name} className="flex items-center justify-between gap-3 px-3 py-1.5">
              <span>{when}</span>
              <Button variant="ghost" size="sm" aria-label={"Restore backup from " + when} onClick={() => onRestore(s.name)}>
                Restore
              </Button>
            </li>
          );
        })}
      </ul>
      {list.length > SNAPSHOTS_SHOWN ? (
        <Button variant="link" className="justify-self-start" onClick={() => setExpanded(!expanded)}>
          {expanded ? "Show fewer backups" : `Show all ${list.length} backups`}
        </Button>
      ) : null}
    </section>
  );
}
