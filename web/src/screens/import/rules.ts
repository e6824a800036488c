// The import screen's rules: which files are read, how their bytes become
// text, and what the steps and the summary say.
import type { ImportResult } from "../../api/types";

// Below the server's limit on a request body, so that the JSON around the
// file still fits.
export const MAX_FILE_BYTES = 900 * 1024;
// The server's limit on a request body.
export const MAX_BODY_BYTES = 1024 * 1024;

export const TOO_BIG = "This file is too big. Split it into smaller files and choose one at a time.";
export const NOT_UTF8 = "Save the file as CSV UTF-8 and choose it again.";

export class FileProblem extends Error {}

// The file's text, strictly UTF-8: a spreadsheet's plain CSV (Windows-1252
// and the like) would otherwise come through with its accents replaced.
export function decodeCsv(bytes: Uint8Array): string {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    throw new FileProblem(NOT_UTF8);
  }
}

// Whether the request that carries `csv` is over the server's limit: every
// line break and quote of the file takes two bytes or more in JSON.
export function requestTooBig(csv: string): boolean {
  return new TextEncoder().encode(JSON.stringify({ csv, dry_run: false })).length > MAX_BODY_BYTES;
}

export type ImportStep = "choose" | "check" | "import";

export function currentStep(result: ImportResult | null, checking: boolean): ImportStep {
  if (result && result.errors.length === 0) return "import";
  if (result || checking) return "check";
  return "choose";
}

export function summaryLine(s: ImportResult["summary"]): string {
  return `${s.products} products, ${s.variants} variants, ${s.units} units, ${s.opening_movements} with opening stock`;
}
