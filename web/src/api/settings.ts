// The shop's settings: the till's (receipt, discount limits) and the
// receipt printer. The cash-up's threshold is in cashup.ts, backups in
// backup.ts, the network mode in system.ts.
import { queryOptions } from "@tanstack/react-query";
import { apiRequest } from "./request";
import type { POSSettings, POSSettingsUpdate, POSSettingsWithPrinter, Printed, PrinterConfig } from "./types";
import { write } from "./write";

export const settingsKeys = {
  all: ["settings"] as const,
  pos: ["settings", "pos"] as const,
  printer: ["settings", "printer"] as const,
  queues: ["settings", "printer", "queues"] as const,
};

export const getPOSSettings = (signal?: AbortSignal) => apiRequest<POSSettingsWithPrinter>("/pos/settings", { signal });
export const updatePOSSettings = (body: POSSettingsUpdate) => apiRequest<POSSettings>("/pos/settings", { method: "PUT", body });

export const getPrinter = (signal?: AbortSignal) => apiRequest<PrinterConfig>("/printer", { signal });
export const setPrinter = (body: PrinterConfig) => apiRequest<PrinterConfig>("/printer", { method: "PUT", body });
export const listPrinterQueues = (signal?: AbortSignal) => apiRequest<{ queues: string[] }>("/printer/queues", { signal });
export const testPrinter = () => apiRequest<Printed>("/printer/test", { method: "POST" });

// Read once a session; a write or a refusal that says they changed asks
// again.
export const posSettingsQuery = () =>
  queryOptions({ queryKey: settingsKeys.pos, queryFn: ({ signal }) => getPOSSettings(signal), staleTime: Infinity });
export const printerQuery = () => queryOptions({ queryKey: settingsKeys.printer, queryFn: ({ signal }) => getPrinter(signal) });
export const printerQueuesQuery = () => queryOptions({ queryKey: settingsKeys.queues, queryFn: ({ signal }) => listPrinterQueues(signal) });

export const updatePOSSettingsWrite = write(updatePOSSettings, () => [settingsKeys.pos]);
// The till reads whether a printer is set up from its settings.
export const setPrinterWrite = write(setPrinter, () => [settingsKeys.pos, settingsKeys.printer]);
export const testPrinterWrite = write((_: void) => testPrinter());
