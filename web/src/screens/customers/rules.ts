// The customer screens' rules, apart from the screens: how an account's
// figures read, who may see a slip or void a payment, and what the money
// forms and the editor send or refuse.
import type { Customer, CustomerBody, CustomerStatementEntry, OpenSale, Role } from "../../api/types";
import { formatMoney, parseMoneyOptional } from "../../money/money";

export { limitText } from "../../cart/checkout";

const days = (d: number) => `${d} ${d === 1 ? "day" : "days"}`;

// How long since the customer last paid; counted from the first open credit
// when they never have.
export function lastPaymentText(c: Pick<Customer, "last_payment_at" | "days_since_last_payment">): string {
  const d = c.days_since_last_payment;
  if (d === null) return "No payments yet";
  if (c.last_payment_at === null) return d === 0 ? "Never paid" : `Never paid · ${days(d)}`;
  return d === 0 ? "Today" : days(d);
}

export function statementType(kind: string): string {
  switch (kind) {
    case "credit_sale":
    case "credit_sale_voided":
      return "Credit sale";
    case "payment":
    case "payment_voided":
      return "Payment";
    case "payback":
      return "Paid back";
    default:
      return kind;
  }
}

export type NoteMethod = "cash" | "momo" | "bank";

// A payment's note that begins with its method as a word reads as the
// method's mark and the rest of the note.
export function splitNote(kind: string, note: string): { method: NoteMethod | null; rest: string } {
  if (kind === "payment" || kind === "payment_voided") {
    const m = /^(cash|momo|bank)\b(.*)$/is.exec(note);
    if (m) return { method: m[1].toLowerCase() as NoteMethod, rest: m[2].trim() };
  }
  return { method: null, rest: note };
}

const isPayment = (e: Pick<CustomerStatementEntry, "kind">) => e.kind === "payment" || e.kind === "payment_voided";

// Owners and managers see every slip; a cashier their own and anybody's of today.
export function maySeeSlip(e: Pick<CustomerStatementEntry, "kind" | "created_by" | "date">, role: Role, userId: string, today: string) {
  if (!isPayment(e)) return false;
  return role !== "cashier" || e.created_by === userId || e.date === today;
}

// Owners void any payment still standing; managers only today's.
export function mayVoidPayment(e: Pick<CustomerStatementEntry, "kind" | "voided" | "date">, role: Role, today: string) {
  if (e.kind !== "payment" || e.voided) return false;
  return role === "owner" || (role === "manager" && e.date === today);
}

// The two steps of a money form: the amount, then the method.
export const MONEY_STEPS = [
  { id: "much", label: "How much" },
  { id: "how", label: "How they paid" },
];

export const ABOVE_ZERO = "Enter an amount above zero.";

export interface Allocation {
  sale_id: string;
  amount_pesewas: number;
}

export interface Receipt {
  // The payment: the typed amount, or the whole balance when blank.
  amount: number | null;
  amountError: string | null;
  // Each chosen sale's message, by sale id.
  saleErrors: Record<string, string>;
  allocations: Allocation[];
  sumError: string | null;
  ready: boolean;
}

// A payment received on account: a blank amount is the whole balance, and
// with sales chosen, every box above zero is what goes to that sale.
export function receiptOf(
  amountText: string,
  balance: number,
  choose: boolean,
  sales: Pick<OpenSale, "sale_id" | "open_pesewas">[],
  boxes: Record<string, string>,
): Receipt {
  const parsed = parseMoneyOptional(amountText);
  let amount: number | null = null;
  let amountError: string | null = null;
  if (parsed.error) amountError = parsed.error;
  else {
    amount = parsed.value ?? balance;
    if (amount <= 0) amountError = ABOVE_ZERO;
  }
  const saleErrors: Record<string, string> = {};
  const allocations: Allocation[] = [];
  if (choose) {
    for (const s of sales) {
      const box = parseMoneyOptional(boxes[s.sale_id] ?? "");
      if (box.error) saleErrors[s.sale_id] = box.error;
      else if (box.value === undefined || box.value <= 0) continue;
      else if (box.value > s.open_pesewas) saleErrors[s.sale_id] = `That's more than the ${formatMoney(s.open_pesewas)} open on this sale.`;
      else allocations.push({ sale_id: s.sale_id, amount_pesewas: box.value });
    }
  }
  const sum = allocations.reduce((t, a) => t + a.amount_pesewas, 0);
  const sumError =
    amount !== null && sum > amount
      ? `The sales you picked add up to ${formatMoney(sum)}, more than the ${formatMoney(amount)} payment.`
      : null;
  const ready = amount !== null && amount > 0 && amountError === null && sumError === null && Object.keys(saleErrors).length === 0;
  return { amount, amountError, saleErrors, allocations, sumError, ready };
}

// Money paid back to a customer in credit `credit` (above zero).
export function payBackOf(amountText: string, credit: number): { amount: number | null; error: string | null } {
  const parsed = parseMoneyOptional(amountText);
  if (parsed.error) return { amount: null, error: parsed.error };
  if (parsed.value === undefined || parsed.value <= 0) return { amount: null, error: ABOVE_ZERO };
  if (parsed.value > credit) return { amount: null, error: `That's more than the ${formatMoney(credit)} in credit.` };
  return { amount: parsed.value, error: null };
}

export const LIMIT_NEEDED = "Enter a credit limit, or tick No limit.";

export interface EditorInput {
  name: string;
  phone: string;
  limitText: string;
  noLimit: boolean;
}

// What the editor sends, or the message that stops it. Only owners and
// managers send a limit; an empty limit sends none, which keeps an existing
// customer's limit and gives a new customer no credit. The owner who unticks
// "No limit" on a customer without a limit must give one.
export function editorBody(
  input: EditorInput,
  role: Role,
  editing: Pick<Customer, "credit_limit_pesewas"> | null,
): { body: CustomerBody; error: null } | { body: null; error: string } {
  const body: CustomerBody = { name: input.name.trim(), phone: input.phone.trim() };
  if (role === "cashier") return { body, error: null };
  if (role === "owner" && input.noLimit) return { body: { ...body, no_limit: true }, error: null };
  const limit = parseMoneyOptional(input.limitText);
  if (limit.error) return { body: null, error: limit.error };
  if (limit.value === undefined) {
    if (role === "owner" && editing !== null && editing.credit_limit_pesewas === null) return { body: null, error: LIMIT_NEEDED };
    return { body, error: null };
  }
  return { body: { ...body, credit_limit_pesewas: limit.value }, error: null };
}
