// How the cash-up marks a day's state and a difference from what was expected.
import { type ReactNode } from "react";
import type { CashUpStatus } from "../../api/types";
import { cn } from "../../lib/cn";
import { formatMoney } from "../../money/money";
import { differenceKind } from "./rules";

export function DayStatus({ status }: { status: CashUpStatus }) {
  if (status === "closed") return <span className="font-semibold text-green-600">Closed</span>;
  if (status === "reopened") return <span className="font-semibold text-low">Reopened</span>;
  return <span className="text-ink-soft">Not closed</span>;
}

export function Difference({ pesewas, empty = null }: { pesewas: number | null | undefined; empty?: ReactNode }) {
  if (pesewas === null || pesewas === undefined) return <>{empty}</>;
  const kind = differenceKind(pesewas);
  const text = kind === "balanced" ? "Balanced" : kind === "over" ? `Over ${formatMoney(pesewas)}` : `Short ${formatMoney(-pesewas)}`;
  return (
    <span
      data-slot="difference"
      data-kind={kind}
      className={cn("text-sm font-semibold", kind === "balanced" ? "text-green-600" : kind === "over" ? "text-low" : "text-stamp")}
    >
      {text}
    </span>
  );
}
