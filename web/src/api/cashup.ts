// The daily cash-up: today's and past days' figures, closing and reopening
// a day, and the variance threshold.
import { queryOptions } from "@tanstack/react-query";
import { reportsKeys } from "./reports";
import { apiRequest, queryString } from "./request";
import type { CashUp, CashUpClose, CashUpSettings, CashUpSummary } from "./types";
import { write } from "./write";

const at = encodeURIComponent;

export interface CashUpRange {
  from?: string;
  to?: string;
}

export const cashupKeys = {
  all: ["cashup"] as const,
  today: ["cashup", "today"] as const,
  day: (date: string) => ["cashup", "day", date] as const,
  list: (r: CashUpRange) => ["cashup", "list", r] as const,
  settings: ["cashup", "settings"] as const,
};

export const getTodaysCashUp = (signal?: AbortSignal) => apiRequest<CashUp>("/cashups/today", { signal });
export const getCashUp = (date: string, signal?: AbortSignal) => apiRequest<CashUp>(`/cashups/${at(date)}`, { signal });
export const closeDay = (date: string, body: CashUpClose) => apiRequest<CashUp>(`/cashups/${at(date)}/close`, { body });
export const reopenDay = (date: string, reason: string) => apiRequest<CashUp>(`/cashups/${at(date)}/reopen`, { body: { reason } });
export const listCashUps = (r: CashUpRange = {}, signal?: AbortSignal) =>
  apiRequest<CashUpSummary[]>(`/cashups${queryString({ ...r })}`, { signal });
export const getCashUpSettings = (signal?: AbortSignal) => apiRequest<CashUpSettings>("/cashup-settings", { signal });
export const updateCashUpSettings = (body: { variance_threshold_pesewas: number }) =>
  apiRequest<CashUpSettings>("/cashup-settings", { method: "PUT", body });

export const todaysCashUpQuery = () => queryOptions({ queryKey: cashupKeys.today, queryFn: ({ signal }) => getTodaysCashUp(signal) });
export const cashUpQuery = (date: string) =>
  queryOptions({ queryKey: cashupKeys.day(date), queryFn: ({ signal }) => getCashUp(date, signal) });
export const cashUpsQuery = (r: CashUpRange = {}) =>
  queryOptions({ queryKey: cashupKeys.list(r), queryFn: ({ signal }) => listCashUps(r, signal) });
export const cashUpSettingsQuery = () =>
  queryOptions({ queryKey: cashupKeys.settings, queryFn: ({ signal }) => getCashUpSettings(signal) });

// Closing or reopening a day changes its cash-up and the dashboard's day.
const dayChanges = () => [cashupKeys.all, reportsKeys.dashboard];

export const closeDayWrite = write((a: { date: string; body: CashUpClose }) => closeDay(a.date, a.body), dayChanges);
export const reopenDayWrite = (date: string) => write((reason: string) => reopenDay(date, reason), dayChanges);
export const updateCashUpSettingsWrite = write(updateCashUpSettings, () => [cashupKeys.all]);
