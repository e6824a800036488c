// The server itself: notices, the network (LAN) mode, the diagnostics
// download and updates.
import { queryOptions } from "@tanstack/react-query";
import { restartingAnswer } from "./connection";
import { apiRequest } from "./request";
import type { LANState, Notice, Restarting, UpdateStatus } from "./types";
import { write } from "./write";

const at = encodeURIComponent;

export const NOTICES_POLL_MS = 120_000;

// A link for the browser to download the diagnostics archive.
export const DIAGNOSTICS_URL = "/api/system/diagnostics";

export const systemKeys = {
  all: ["system"] as const,
  notices: ["system", "notices"] as const,
  lan: ["system", "lan"] as const,
  update: ["system", "update"] as const,
};

export const listNotices = (signal?: AbortSignal) => apiRequest<Notice[]>("/system/notices", { signal });
export const dismissNotice = (id: string) => apiRequest<void>(`/system/notices/${at(id)}/dismiss`, { method: "POST" });
export const getLAN = (signal?: AbortSignal) => apiRequest<LANState>("/system/lan", { signal });
// Switching answers `restarting` true when the server restarts into it.
export const setLAN = (enabled: boolean) =>
  apiRequest<Restarting>("/system/lan", { method: "PUT", body: { enabled } }).then(restartingAnswer);
export const getUpdateStatus = (signal?: AbortSignal) => apiRequest<UpdateStatus>("/system/update", { signal });
export const checkForUpdate = () => apiRequest<UpdateStatus>("/system/update/check", { method: "POST" });
export const installUpdate = () => apiRequest<Restarting>("/system/update/install", { method: "POST" }).then(restartingAnswer);

export const noticesQuery = () =>
  queryOptions({ queryKey: systemKeys.notices, queryFn: ({ signal }) => listNotices(signal), refetchInterval: NOTICES_POLL_MS });
export const lanQuery = () => queryOptions({ queryKey: systemKeys.lan, queryFn: ({ signal }) => getLAN(signal) });
export const updateStatusQuery = () => queryOptions({ queryKey: systemKeys.update, queryFn: ({ signal }) => getUpdateStatus(signal) });

export const dismissNoticeWrite = write(dismissNotice, () => [systemKeys.notices], { waits: true });
export const setLANWrite = write(setLAN);
export const installUpdateWrite = write((_: void) => installUpdate());
