import { expect, test } from "vitest";
import type { CashUp } from "../../api/types";
import { countText, countTotal, daysBefore, figures, parseCountedMomo, updateOffered } from "./rules";

const day = (over: Partial<CashUp> = {}) =>
  ({ opening_float_pesewas: 10000, expected_cash_pesewas: 50000, expected_momo_pesewas: 3000, threshold_pesewas: 500, ...over }) as CashUp;
const form = (f: Partial<{ float: string; cash: string; momo: string; note: string }>) => ({
  float: "100.00",
  cash: "",
  momo: "",
  note: "",
  ...f,
});

test("a changed float moves the expected cash and asks for a note", () => {
  const r = figures(day(), form({ float: "120", cash: "520", momo: "30" }));
  expect(r.expectedCash).toBe(52000);
  expect(r.cashDiff).toBe(0);
  expect(r.floatChanged).toBe(true);
  expect(r.noteRequired).toBe(true);
  expect(r.canClose).toBe(false);
  expect(figures(day(), form({ float: "120", cash: "520", momo: "30", note: "Topped up" })).canClose).toBe(true);
});

test.each([
  ["5 pesewas short needs no note", "499.95", false, true],
  ["6.00 short needs a note", "494.00", true, false],
  ["over by 5.01 needs a note", "505.01", true, false],
])("%s", (_, cash, required, closable) => {
  const r = figures(day(), form({ cash, momo: "30" }));
  expect(r.noteRequired).toBe(required);
  expect(r.canClose).toBe(closable);
});

test("blank or bad boxes block closing; the float's message comes first; a blank float counts as the day's", () => {
  const blank = figures(day(), form({ float: "", cash: "500", momo: "30" }));
  expect(blank.canClose).toBe(false);
  expect(blank.expectedCash).toBe(50000);
  expect(blank.floatChanged).toBe(false);
  const bad = figures(day(), form({ float: "1.234", cash: "x", momo: "30" }));
  expect(bad.error).toBe("Use at most 2 decimal places.");
  expect(bad.canClose).toBe(false);
  expect(figures(day(), form({ cash: "500" })).momoDiff).toBeUndefined();
});

test.each([
  ["-386.00", { value: -38600 }],
  [" -GH₵ 386 ", { value: -38600 }],
  ["\u2212386", { value: -38600 }],
  ["-0", { value: 0 }],
  ["-10,000,000.00", { value: -1_000_000_000 }],
  ["-10,000,000.01", { error: "Enter an amount between -10,000,000.00 and 10,000,000.00." }],
  ["-", { error: "Enter an amount like 12.50." }],
  ["--5", { error: "Enter an amount like 12.50." }],
  ["5-", { error: "Enter an amount like 12.50." }],
])("the MoMo count %j reads %j", (text, want) => {
  expect(parseCountedMomo(text)).toEqual(want);
});

test("a negative MoMo count balances a day that paid out more MoMo than came in; cash stays unsigned", () => {
  const r = figures(day({ expected_momo_pesewas: -38600 }), form({ cash: "500", momo: "-386.00" }));
  expect(r.momoDiff).toBe(0);
  expect(r.canClose).toBe(true);
  expect(figures(day(), form({ cash: "-500", momo: "30" })).error).toBe("Enter an amount like 12.50.");
});

test("the note counter keeps five digits and adds up", () => {
  expect(countText("12a3456")).toBe("12345");
  expect(countTotal({ 5000: "3", 20: "4" })).toBe(15080);
  expect(countTotal({})).toBe(0);
});

test("dates and the update offer", () => {
  expect(daysBefore("2026-03-01", 29)).toBe("2026-01-31");
  expect(updateOffered({ ready: "1.4.0", install_now: true })).toBe(true);
  expect(updateOffered({ ready: "", install_now: true })).toBe(false);
  expect(updateOffered({ ready: "1.4.0", install_now: false })).toBe(false);
  expect(updateOffered(null)).toBe(false);
});
