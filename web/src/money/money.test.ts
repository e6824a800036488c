// The cases shared with the server's tests (src/money/testdata/cases.json).
import { describe, expect, test } from "vitest";
import cases from "../../../src/money/testdata/cases.json";
import {
  formatAmountPlain,
  formatMoney,
  formatPercent,
  formatQuantity,
  formatQuantityWithUnit,
  InputError,
  parseMoney,
  parseMoneyOptional,
  parseQuantity,
} from "./money";
import { discountCapMessage, mulDivRound, parseDiscount, PricingError } from "./pricing";

type Outcome = string;

function outcome(f: () => number): Outcome {
  try {
    return String(f());
  } catch (e) {
    if (e instanceof InputError || e instanceof PricingError) return `${e.code}: ${e.message}`;
    throw e;
  }
}

interface ParseCase {
  text: string;
  pesewas?: string;
  milli?: string;
  error?: string;
  screen_error?: string;
}

function want(c: ParseCase, value: string | undefined, messages: Record<string, string>): Outcome {
  const code = c.screen_error ?? c.error;
  return code ? `${code}: ${messages[code]}` : value!;
}

describe("shared money and quantity cases", () => {
  test("money parse", () => {
    expect(cases.money_parse.length).toBeGreaterThan(10);
    for (const c of cases.money_parse as ParseCase[]) {
      expect(
        outcome(() => parseMoney(c.text)),
        c.text,
      ).toBe(want(c, c.pesewas, cases.messages.money));
    }
  });

  test("money format", () => {
    for (const c of cases.money_format) {
      expect(formatMoney(BigInt(c.pesewas))).toBe(c.text);
      if ("plain" in c) expect(formatAmountPlain(BigInt(c.pesewas))).toBe(c.plain);
    }
  });

  test("quantity parse and format", () => {
    for (const c of cases.quantity_parse as ParseCase[]) {
      expect(
        outcome(() => parseQuantity(c.text)),
        c.text,
      ).toBe(want(c, c.milli, cases.messages.quantity));
    }
    for (const c of cases.quantity_format) expect(formatQuantity(BigInt(c.milli))).toBe(c.text);
  });

  test("multiply then divide, rounding half up", () => {
    for (const c of cases.mul_div_round as { a: string; b: string; c: string; result?: string; error?: string; screen_error?: string }[]) {
      const code = c.screen_error ?? c.error;
      const got = outcome(() => mulDivRound(Number(BigInt(c.a)), Number(BigInt(c.b)), Number(BigInt(c.c))));
      const name = `${c.a} * ${c.b} / ${c.c}`;
      if (code) expect(got.split(":")[0], name).toBe(code);
      else expect(got, name).toBe(c.result);
    }
  });

  test("discount texts", () => {
    for (const c of cases.screen_discounts as {
      text: string;
      base: string;
      word?: "line" | "sale";
      pesewas?: string;
      message?: string;
    }[]) {
      const got = outcome(() => parseDiscount(c.text, Number(c.base), c.word ?? "line"));
      expect(got.replace(/^[a-z_]+: /, ""), c.text).toBe(c.pesewas ?? c.message);
    }
  });

  test("discount caps", () => {
    for (const c of cases.screen_discount_caps) {
      expect(discountCapMessage(Number(c.line), Number(c.cart), Number(c.subtotal), c.cap), JSON.stringify(c)).toBe(c.message);
    }
  });
});

test.each([
  [1000, "piece", "1 piece"],
  [-1000, "piece", "-1 piece"],
  [2000, "piece", "2 pieces"],
  [500, "litre", "0.5 litres"],
  [3000, "kg", "3 kg"],
  [1500, "m", "1.5 m"],
])("%i %s is %s", (milli, unit, text) => {
  expect(formatQuantityWithUnit(milli, unit)).toBe(text);
});

test.each([
  [2000, "20"],
  [1250, "12.5"],
  [1205, "12.05"],
  [0, "0"],
  [10000, "100"],
])("%i basis points are %s%%", (bp, text) => {
  expect(formatPercent(bp)).toBe(text);
});

test("the empty text is no amount; a bad one its message", () => {
  expect(parseMoneyOptional("  ")).toEqual({});
  expect(parseMoneyOptional("GHS 2")).toEqual({ value: 200 });
  expect(parseMoneyOptional("2.")).toEqual({ error: "Enter an amount like 12.50." });
});
