// Backups: snapshots, their status, the encrypted export, restoring (from a
// snapshot or an uploaded file, then confirmed), the recovery key and the
// cloud copy.
import { queryOptions } from "@tanstack/react-query";
import { restartingAnswer } from "./connection";
import { apiRequest } from "./request";
import type { BackupStatus, CloudSettings, CloudSettingsBody, Restarting, RestorePreview, Snapshot } from "./types";
import { write } from "./write";

// A link for the browser to download the encrypted backup file.
export const BACKUP_EXPORT_URL = "/api/backup/export";

export const backupKeys = {
  all: ["backup"] as const,
  status: ["backup", "status"] as const,
  snapshots: ["backup", "snapshots"] as const,
  recoveryKeyStatus: ["backup", "recovery-key-status"] as const,
  cloud: ["backup", "cloud"] as const,
};

export const backupNow = () => apiRequest<{ snapshot: Snapshot; created: boolean }>("/backup/now", { method: "POST" });
export const getBackupStatus = (signal?: AbortSignal) => apiRequest<BackupStatus>("/backup/status", { signal });
export const listSnapshots = (signal?: AbortSignal) => apiRequest<Snapshot[]>("/backup/snapshots", { signal });

export const stageLocalRestore = (name: string) => apiRequest<RestorePreview>("/backup/restore/local", { body: { name } });
// The file goes up as it is. Before the shop is set up (the wizard's
// restore) the routes under /setup take it; after, those under /backup.
export function stageUploadedRestore(file: Blob, recoveryKey: string, duringSetup: boolean) {
  const headers: Record<string, string> = { "X-Tavro-Upload": "1" };
  if (recoveryKey !== "") headers["X-Tavro-Recovery-Key"] = recoveryKey;
  return apiRequest<RestorePreview>(duringSetup ? "/setup/restore/upload" : "/backup/restore/upload", { raw: file, headers });
}
// The staging the owner checked: a backup staged since (in another tab)
// answers 409 restore_changed and is not applied.
export const confirmRestore = (duringSetup: boolean, stagedId: string) =>
  apiRequest<Restarting>(duringSetup ? "/setup/restore/confirm" : "/backup/restore/confirm", {
    method: "POST",
    body: { staged_id: stagedId },
  }).then(restartingAnswer);

export const getRecoveryKey = () => apiRequest<{ recovery_key: string; confirmed: false }>("/backup/recovery-key");
export const confirmRecoveryKey = () => apiRequest<{ confirmed: true }>("/backup/recovery-key/confirm", { method: "POST" });
export const getRecoveryKeyStatus = (signal?: AbortSignal) => apiRequest<{ confirmed: boolean }>("/backup/recovery-key/status", { signal });

export const getCloudSettings = (signal?: AbortSignal) => apiRequest<CloudSettings>("/backup/cloud", { signal });
export const setCloudSettings = (body: CloudSettingsBody) => apiRequest<CloudSettings>("/backup/cloud", { method: "PUT", body });
export const testCloud = () => apiRequest<{ ok: true }>("/backup/cloud/test", { method: "POST" });

export const backupStatusQuery = () => queryOptions({ queryKey: backupKeys.status, queryFn: ({ signal }) => getBackupStatus(signal) });
export const snapshotsQuery = () => queryOptions({ queryKey: backupKeys.snapshots, queryFn: ({ signal }) => listSnapshots(signal) });
export const recoveryKeyStatusQuery = () =>
  queryOptions({ queryKey: backupKeys.recoveryKeyStatus, queryFn: ({ signal }) => getRecoveryKeyStatus(signal) });
// The secret is never sent back; `secret_set` says whether one is kept.
export const cloudSettingsQuery = () => queryOptions({ queryKey: backupKeys.cloud, queryFn: ({ signal }) => getCloudSettings(signal) });

// A backup, made or failed, shows in the status and the list.
export const backupNowWrite = write(
  (_: void) => backupNow(),
  () => [backupKeys.status, backupKeys.snapshots],
  {
    changesOnFailure: () => [backupKeys.status, backupKeys.snapshots],
  },
);
export const setCloudSettingsWrite = write(setCloudSettings, () => [backupKeys.cloud, backupKeys.status]);
export const testCloudWrite = write((_: void) => testCloud());
// The key is shown once, until it is confirmed: a refusal may mean it was
// confirmed meanwhile (elsewhere).
export const showRecoveryKeyWrite = write(
  (_: void) => getRecoveryKey(),
  () => [],
  {
    changesOnFailure: () => [backupKeys.recoveryKeyStatus],
  },
);
export const confirmRecoveryKeyWrite = write(
  (_: void) => confirmRecoveryKey(),
  () => [backupKeys.recoveryKeyStatus],
);
