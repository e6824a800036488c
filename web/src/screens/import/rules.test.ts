import { expect, test } from "vitest";
import type { ImportResult } from "../../api/types";
import { currentStep, decodeCsv, MAX_BODY_BYTES, NOT_UTF8, requestTooBig, summaryLine } from "./rules";

test("UTF-8 is read as it is; Windows-1252 bytes are refused rather than mangled", () => {
  expect(decodeCsv(new TextEncoder().encode("name\nCafé\n"))).toBe("name\nCafé\n");
  // "Café" as a spreadsheet's plain CSV export writes it.
  expect(() => decodeCsv(new Uint8Array([0x43, 0x61, 0x66, 0xe9, 0x0a]))).toThrow(NOT_UTF8);
});

test("the request is measured as sent: line breaks and quotes grow in JSON", () => {
  const plain = "a".repeat(MAX_BODY_BYTES - 40);
  expect(requestTooBig(plain)).toBe(false);
  // Under 900 KiB of file, but each CRLF and quote takes two bytes in the body.
  const lines = '"x",\r\n'.repeat(150_000);
  expect(lines.length).toBeLessThan(900 * 1024);
  expect(requestTooBig(lines)).toBe(true);
});

test("the step follows the result", () => {
  const result = (errors: ImportResult["errors"]) => ({ committed: false, summary: {}, errors }) as unknown as ImportResult;
  expect(currentStep(null, false)).toBe("choose");
  expect(currentStep(null, true)).toBe("check");
  expect(currentStep(result([{ row: 0, column: "", message: "x" }]), false)).toBe("check");
  expect(currentStep(result([]), false)).toBe("import");
});

test("the summary has no singular forms", () => {
  expect(summaryLine({ products: 1, variants: 2, units: 3, opening_movements: 1, categories_created: 5 })).toBe(
    "1 products, 2 variants, 3 units, 1 with opening stock",
  );
});
