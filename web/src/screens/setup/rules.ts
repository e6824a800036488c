// The checks the wizard makes before it sends anything.

export const PIN_RULE = "Your PIN needs 4 to 6 digits, numbers only.";
export const PIN_MISMATCH = "The two PINs are different. Type the same PIN in both boxes.";

export function pinProblem(pin: string, confirm: string): string | null {
  if (!/^[0-9]{4,6}$/.test(pin)) return PIN_RULE;
  if (pin !== confirm) return PIN_MISMATCH;
  return null;
}

export interface PosSettings {
  shop_name?: string;
  shop_phone?: string;
  receipt_width: number;
  receipt_footer: string;
  discount_caps: { cashier: number | null; manager: number | null; owner: number | null };
  printer?: unknown;
}

// The body that changes only the width, or null when nothing changes.
export function widthChange(current: PosSettings, width: number) {
  if (current.receipt_width === width) return null;
  return { receipt_width: width, receipt_footer: current.receipt_footer, discount_caps: current.discount_caps };
}
