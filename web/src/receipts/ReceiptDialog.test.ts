import { expect, test } from "vitest";
import { receiptPageRule } from "./ReceiptDialog";

test("the page of a browser print follows the receipt's lines", () => {
  const twenty = Array.from({ length: 20 }, (_, i) => `line ${i}`).join("\n");
  expect(receiptPageRule(twenty, 80)).toBe("@page { size: 80mm 72mm; margin: 0 }");
  expect(receiptPageRule(twenty + "\n", 80)).toBe("@page { size: 80mm 75mm; margin: 0 }");
  expect(receiptPageRule("", 58)).toBe("@page { size: 58mm 15mm; margin: 0 }");
});
