// What a void that brought a deactivated customer back says (a sale's, or
// a payment's void).
import { formatMoney } from "../money/money";

export function reactivatedText(name: string, balance: number): string {
  return balance < 0
    ? `${name} was reactivated. They have ${formatMoney(-balance)} in credit`
    : `${name} was reactivated. They now owe ${formatMoney(balance)}`;
}
