// The payment dialog's arithmetic: the split of a total over the methods,
// the cash due, the change, and the payment lines sent with the sale.
import { parseMoney } from "../../money/money";
import type { SalePayment } from "../../cart/cart";

export interface PaymentInputs {
  cash: string;
  momo: string;
  momoRef: string;
  bank: string;
  credit: string;
}

export const emptyInputs: PaymentInputs = { cash: "", momo: "", momoRef: "", bank: "", credit: "" };

export interface Split {
  errors: { cash?: string; momo?: string; bank?: string; credit?: string };
  splitMessage: string | null;
  cashDue: number;
  tendered: number;
  short: boolean;
  payments: SalePayment[];
  // Cash still to take (above 0) or change to give (below 0).
  balance: number;
  cashTendered: number;
}

function amount(text: string): { value: number; error?: string } {
  if (text.trim() === "") return { value: 0 };
  try {
    return { value: parseMoney(text) };
  } catch (e) {
    return { value: 0, error: (e as Error).message };
  }
}

export function computeSplit(total: number, inputs: PaymentInputs, withCustomer: boolean): Split {
  const cash = amount(inputs.cash);
  const momo = amount(inputs.momo);
  const bank = amount(inputs.bank);
  const credit = withCustomer ? amount(inputs.credit) : { value: 0 };
  const errors: Split["errors"] = {};
  if (cash.error) errors.cash = cash.error;
  if (momo.error) errors.momo = momo.error;
  if (bank.error) errors.bank = bank.error;
  if (credit.error) errors.credit = credit.error;

  const T = BigInt(total);
  const m = BigInt(momo.value);
  const b = BigInt(bank.value);
  const c = BigInt(credit.value);
  const over = m > T || b > T - m || c > T - m - b;
  const splitMessage = over
    ? withCustomer
      ? "MoMo, bank and credit can't be more than the total."
      : "MoMo and bank can't be more than the total."
    : null;
  if (!momo.error && momo.value === 0 && inputs.momoRef.trim() !== "") errors.momo = "Enter the MoMo amount";

  const cashDue = over ? 0 : Number(T - m - b - c);
  const cashBlank = inputs.cash.trim() === "";
  const tendered = cashBlank ? cashDue : cash.value;
  const typedCash = !cashBlank && !cash.error && !over;
  const short = typedCash && tendered < cashDue;
  if (typedCash && cashDue === 0 && tendered > 0) errors.cash = "No cash is due. Clear Cash received.";

  const payments: SalePayment[] = [];
  if (cashDue > 0) payments.push({ method: "cash", amount_pesewas: cashDue, momo_ref: "" });
  if (momo.value > 0) payments.push({ method: "momo", amount_pesewas: momo.value, momo_ref: inputs.momoRef.trim() });
  if (bank.value > 0) payments.push({ method: "bank", amount_pesewas: bank.value, momo_ref: "" });
  if (credit.value > 0) payments.push({ method: "credit", amount_pesewas: credit.value, momo_ref: "" });

  return {
    errors,
    splitMessage,
    cashDue,
    tendered,
    short,
    payments,
    balance: cashBlank ? cashDue : cashDue - tendered,
    cashTendered: cashDue > 0 ? tendered : 0,
  };
}

const NOTES = [500, 1000, 2000, 5000, 10000, 20000];

// For each note, the next multiple strictly above the cash due; the five
// smallest distinct amounts.
export function quickCash(due: number): number[] {
  if (due <= 0) return [];
  const amounts = new Set(NOTES.map((n) => (Math.floor(due / n) + 1) * n));
  return [...amounts].sort((a, b) => a - b).slice(0, 5);
}
