// The checks the wizard makes before it sends anything.
import type { POSSettings, POSSettingsUpdate } from "../../api/types";

export const PIN_RULE = "Your PIN needs 4 to 6 digits, numbers only.";
export const PIN_MISMATCH = "The two PINs are different. Type the same PIN in both boxes.";

export const NAME_RULE = "Name must be 1 to 40 characters.";

// The owner's name as the server will check it: 1 to 40 characters once
// trimmed.
export function nameProblem(name: string): string | null {
  const n = [...name.trim()].length;
  return n >= 1 && n <= 40 ? null : NAME_RULE;
}

export function pinProblem(pin: string, confirm: string): string | null {
  if (!/^[0-9]{4,6}$/.test(pin)) return PIN_RULE;
  if (pin !== confirm) return PIN_MISMATCH;
  return null;
}

// The body that changes only the width, or null when nothing changes.
export function widthChange(current: POSSettings, width: number): POSSettingsUpdate | null {
  if (current.receipt_width === width) return null;
  return { receipt_width: width, receipt_footer: current.receipt_footer, discount_caps: current.discount_caps };
}
