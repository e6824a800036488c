import { describe, expect, test } from "vitest";
import type { POSSettings, PrinterConfig } from "../../api/types";
import { counterForm, counterSave, LIMIT_MESSAGE, parseLimit, printerChanged, THRESHOLD_MESSAGE } from "./rules";

test.each([
  ["5", 500],
  ["12.5", 1250],
  [" 0.05 ", 5],
  ["100", 10000],
  ["100.00", 10000],
  ["0", 0],
  ["12.345", null],
  ["101", null],
  ["100.01", null],
  ["", null],
  ["-5", null],
  ["5%", null],
])("limit %j is %s basis points", (text, bp) => {
  expect(parseLimit(text)).toBe(bp);
});

describe("counterSave", () => {
  const pos: POSSettings = {
    shop_name: "Ama's Corner",
    shop_phone: "",
    receipt_width: 80,
    receipt_footer: "Thank you",
    discount_caps: { cashier: 500, manager: 1250, owner: null },
  };
  const stored = counterForm(pos, 2000);

  test("the stored limits read as percent text", () => {
    expect([stored.cashier, stored.manager, stored.threshold]).toEqual(["5", "12.5", "20.00"]);
  });

  test("nothing changed still saves the till's settings, with the owner's limit as stored", () => {
    expect(counterSave(stored, pos, 2000)).toEqual({
      pos: { receipt_width: 80, receipt_footer: "Thank you", discount_caps: { cashier: 500, manager: 1250, owner: null } },
      threshold: null,
    });
  });

  test("a changed threshold alone saves only the threshold", () => {
    expect(counterSave({ ...stored, threshold: "35" }, pos, 2000)).toEqual({ pos: null, threshold: 3500 });
  });

  test("a changed limit and threshold save both", () => {
    const save = counterSave({ ...stored, cashier: "7.5", threshold: "35" }, pos, 2000);
    expect(save).toMatchObject({ pos: { discount_caps: { cashier: 750, manager: 1250, owner: null } }, threshold: 3500 });
  });

  test.each([
    [{ cashier: "12.345" }, LIMIT_MESSAGE],
    [{ manager: "101" }, LIMIT_MESSAGE],
    [{ threshold: "100000.01" }, THRESHOLD_MESSAGE],
    [{ threshold: "" }, THRESHOLD_MESSAGE],
    [{ threshold: "12.345" }, "Use at most 2 decimal places."],
  ])("%j is refused", (change, error) => {
    expect(counterSave({ ...stored, ...change }, pos, 2000)).toEqual({ error });
  });

  test("the threshold's bounds are written as money", () => {
    expect(THRESHOLD_MESSAGE).toBe("Enter a threshold between GH₵ 0.00 and GH₵ 100,000.00.");
  });

  test("before the threshold has loaded its text is not read", () => {
    expect(counterSave({ ...stored, threshold: "" }, pos, undefined)).toMatchObject({ threshold: null });
  });
});

test.each([
  ["the same network printer", { kind: "network", address: "10.0.0.9" }, false],
  ["another address", { kind: "network", address: "10.0.0.8" }, true],
  ["USB instead of network", { kind: "usb" }, true],
  ["auto print turned off", { auto_print: false }, true],
])("printer form with %s changed: %s", (_, change, changed) => {
  const stored = { kind: "network", address: "10.0.0.9", queue: "", auto_print: true } as const;
  expect(printerChanged({ ...stored, ...change } as PrinterConfig, stored)).toBe(changed);
});

test("a leftover address of a printer that is now none is no change", () => {
  const stored = { kind: "none", address: "", queue: "", auto_print: true } as const;
  expect(printerChanged({ ...stored, address: "10.0.0.9", auto_print: false }, stored)).toBe(false);
});
