// The rules of the backup cards, kept apart from the page so that they are
// tested without one.
import { format, isSameDay } from "date-fns";
import type { CloudSettings, CloudSettingsBody } from "../api/types";

// Earlier backups listed before "Show all".
export const SNAPSHOTS_SHOWN = 5;

// "09:30 today" on the browser's current day, else "3 Dec, 09:30"; a time
// that does not parse is shown as it came.
export function backupTime(at: string, now: Date = new Date()): string {
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return at;
  return isSameDay(d, now) ? format(d, "HH:mm") + " today" : format(d, "d MMM, HH:mm");
}

// The typed name confirms a restore when it is the shop's own name, trimmed
// and in any case; a shop without a name can never be confirmed.
export function nameConfirms(typed: string, shopName: string): boolean {
  const want = shopName.trim().toLowerCase();
  return want !== "" && typed.trim().toLowerCase() === want;
}

// The earlier backups on show: the first few, or all once expanded.
export function shownSnapshots<T>(list: readonly T[], expanded: boolean): readonly T[] {
  return expanded ? list : list.slice(0, SNAPSHOTS_SHOWN);
}

// The settings as typed; `secret` is a new secret access key, or empty.
export type CloudForm = Omit<CloudSettingsBody, "secret_access_key"> & { secret: string };

// The form as loaded: the secret is never sent to the screen, so its field
// starts empty.
export function cloudForm({ enabled, endpoint, region, bucket, prefix, access_key_id }: CloudSettings): CloudForm {
  return { enabled, endpoint, region, bucket, prefix, access_key_id, secret: "" };
}

// What saving sends: the secret only when one was typed, so that the stored
// one stays otherwise.
export function cloudBody({ secret, ...rest }: CloudForm): CloudSettingsBody {
  return secret === "" ? rest : { ...rest, secret_access_key: secret };
}
