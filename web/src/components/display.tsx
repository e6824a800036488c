// Small display pieces shared by every screen.
import type { HTMLAttributes, ReactNode } from "react";
import { Banknote, Building2, Check, CircleAlert, CircleCheck, CreditCard, Smartphone, TriangleAlert } from "lucide-react";
import { cn } from "../lib/cn";
import { formatMoney } from "../money/money";

export function Card({ size = "default", className, ...props }: HTMLAttributes<HTMLDivElement> & { size?: "default" | "sm" }) {
  return (
    <div
      data-slot="card"
      data-size={size}
      className={cn(
        "grid rounded-[var(--radius)] border border-green-900/15 bg-paper-light",
        size === "sm" ? "gap-3 p-4" : "gap-5 p-6",
        className,
      )}
      {...props}
    />
  );
}
export const CardHeader = ({ className, ...p }: HTMLAttributes<HTMLDivElement>) => (
  <div data-slot="card-header" className={cn("grid gap-1", className)} {...p} />
);
export const CardTitle = ({ className, ...p }: HTMLAttributes<HTMLHeadingElement>) => (
  <h2 data-slot="card-title" className={cn("font-sign text-xl text-green-950", className)} {...p} />
);
export const CardDescription = ({ className, ...p }: HTMLAttributes<HTMLParagraphElement>) => (
  <p data-slot="card-description" className={cn("text-ink-soft", className)} {...p} />
);
export const CardContent = ({ className, ...p }: HTMLAttributes<HTMLDivElement>) => (
  <div data-slot="card-content" className={cn("grid gap-4", className)} {...p} />
);

type BadgeVariant = "default" | "secondary" | "destructive" | "outline" | "ghost" | "link";
const badgeVariants: Record<BadgeVariant, string> = {
  default: "bg-green-900 text-paper-light",
  secondary: "bg-green-100 text-green-900",
  destructive: "bg-stamp-pale text-stamp",
  outline: "border border-green-900/25 text-ink",
  ghost: "text-ink",
  link: "text-green-800 underline-offset-4 hover:underline",
};
export function Badge({ variant = "default", className, ...props }: HTMLAttributes<HTMLSpanElement> & { variant?: BadgeVariant }) {
  return (
    <span
      className={cn(
        "inline-flex h-7 items-center gap-1 rounded-full px-3 text-sm font-semibold whitespace-nowrap",
        badgeVariants[variant],
        className,
      )}
      {...props}
    />
  );
}

export function EmptyState({
  icon,
  title,
  children,
  action,
  level = 2,
}: {
  icon: ReactNode;
  title: string;
  children?: ReactNode;
  action?: ReactNode;
  level?: 2 | 3 | 4;
}) {
  const H = `h${level}` as "h2";
  return (
    <div data-slot="empty-state" className="mx-auto grid max-w-[46ch] justify-items-center gap-3 py-10 text-center">
      <div className="grid size-14 place-items-center rounded-full bg-green-100 text-green-900">{icon}</div>
      <H className="font-sign text-xl text-green-950">{title}</H>
      {children ? <div className="text-ink-soft">{children}</div> : null}
      {action}
    </div>
  );
}

const moneySizes = { sm: "text-sm", md: "text-base", lg: "text-xl", xl: "text-4xl" } as const;

// An amount in pesewas, the symbol apart from the number so styles can set them differently.
export function Money({ pesewas, size = "md", className }: { pesewas: number; size?: keyof typeof moneySizes; className?: string }) {
  const text = formatMoney(pesewas);
  const cut = text.indexOf("₵") + 2;
  return (
    <span data-slot="money" className={cn("whitespace-nowrap tabular-nums", moneySizes[size], className)}>
      <span data-part="symbol" className="text-[0.8em] text-ink-soft">
        {text.slice(0, cut)}
      </span>
      <span data-part="number" className={cn("font-semibold", size === "xl" && "font-sign font-normal")}>
        {text.slice(cut)}
      </span>
    </span>
  );
}

export type PaymentMethod = "cash" | "momo" | "bank" | "credit";
export const paymentLabels: Record<PaymentMethod, string> = { cash: "Cash", momo: "MoMo", bank: "Bank", credit: "Credit" };
const paymentStyles: Record<PaymentMethod, string> = {
  cash: "bg-paper-light text-green-600 border border-green-600/40",
  momo: "bg-green-950 text-sun",
  bank: "bg-paper-light text-bank border border-bank/40",
  credit: "bg-paper-light text-credit border border-credit/40",
};
const paymentIcons = { cash: Banknote, momo: Smartphone, bank: Building2, credit: CreditCard };

export function PaymentMark({ method, className }: { method: PaymentMethod; className?: string }) {
  const Icon = paymentIcons[method];
  return (
    <span
      data-slot="payment-mark"
      data-method={method}
      className={cn("inline-flex h-7 items-center gap-1.5 rounded-full px-2.5 text-sm font-semibold", paymentStyles[method], className)}
    >
      <Icon className="size-4" aria-hidden />
      {paymentLabels[method]}
    </span>
  );
}

export type StockStatus = "ok" | "low" | "out";
const statusWords: Record<StockStatus, string> = { ok: "In stock", low: "Low stock", out: "Out of stock" };
const statusStyles: Record<StockStatus, string> = { ok: "text-green-600", low: "text-low", out: "text-stamp" };
const statusIcons = { ok: CircleCheck, low: TriangleAlert, out: CircleAlert };

export function StatusMark({ status, label }: { status: StockStatus; label?: string }) {
  const Icon = statusIcons[status];
  return (
    <span
      data-slot="status-mark"
      data-status={status}
      className={cn("inline-flex items-center gap-1 text-sm font-semibold", statusStyles[status])}
    >
      <Icon className="size-4" aria-hidden />
      {label ?? statusWords[status]}
    </span>
  );
}

export function Skeleton({ className }: { className?: string }) {
  return <div data-slot="skeleton" aria-hidden className={cn("animate-tv-skeleton rounded-[var(--radius)] bg-green-900/10", className)} />;
}

// Rows of skeleton while a list loads, with the hidden word for screen readers.
export function LoadingRows({ count, className = "h-12" }: { count: number; className?: string }) {
  return (
    <div data-slot="loading-rows" className="grid gap-2">
      <p className="sr-only" role="status">
        Loading
      </p>
      {Array.from({ length: count }, (_, i) => (
        <Skeleton key={i} className={className} />
      ))}
    </div>
  );
}

export function Stamp({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <span
      data-slot="stamp"
      className={cn(
        "inline-block animate-tv-stamp rounded border-[3px] border-stamp px-2 py-0.5 font-sign text-stamp uppercase -rotate-11",
        className,
      )}
    >
      {children}
    </span>
  );
}

export interface Step {
  id: string;
  label: string;
}

// A numbered row of steps; with `onBack`, done steps are buttons back to them.
export function Steps({
  steps,
  current,
  label,
  compact,
  onBack,
}: {
  steps: Step[];
  current: string;
  label: string;
  compact?: boolean;
  onBack?: (id: string) => void;
}) {
  const at = steps.findIndex((s) => s.id === current);
  return (
    <nav data-slot="steps" aria-label={label}>
      <ol className="flex flex-wrap items-center gap-2">
        {steps.map((s, i) => {
          const state = i < at ? "done" : i === at ? "current" : "todo";
          const circle = cn(
            "grid size-8 shrink-0 place-items-center rounded-full text-sm font-bold",
            state === "done" && "bg-green-600 text-paper-light",
            state === "current" && "bg-green-900 text-paper-light",
            state === "todo" && "border border-green-900/30 text-ink-soft",
          );
          const text = (
            <span
              className={cn(
                "text-sm",
                state !== "current" && (compact ? "sr-only" : "max-sm:sr-only"),
                state === "current" && "font-semibold",
              )}
            >
              {s.label}
              {state === "done" ? <span className="sr-only"> (done)</span> : null}
            </span>
          );
          const inner = (
            <>
              <span className={circle} aria-hidden>
                {state === "done" ? <Check className="size-4" /> : i + 1}
              </span>
              {text}
            </>
          );
          return (
            <li key={s.id} className="flex items-center gap-2" aria-current={state === "current" ? "step" : undefined}>
              {state === "done" && onBack ? (
                <button type="button" className="flex min-h-11 items-center gap-2" onClick={() => onBack(s.id)}>
                  {inner}
                </button>
              ) : (
                inner
              )}
            </li>
          );
        })}
      </ol>
    </nav>
  );
}

const badgeColours = [55, 75, 130, 195, 220, 280, 305, 0];

// 32-bit FNV-1a over the code points of the trimmed, lower-cased name.
export function categoryColourIndex(name: string): number {
  let h = 2166136261;
  for (const ch of name.trim().toLowerCase()) {
    h ^= ch.codePointAt(0)!;
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h % 8;
}

export function CategoryBadge({ name }: { name: string }) {
  const trimmed = name.trim();
  if (trimmed === "") {
    return (
      <span
        data-slot="category-badge"
        aria-label="No category"
        className="grid size-9 place-items-center rounded-[var(--radius)] bg-paper-deep font-bold text-ink-soft"
      >
        ?
      </span>
    );
  }
  const hue = badgeColours[categoryColourIndex(trimmed)];
  return (
    <span
      data-slot="category-badge"
      aria-hidden
      className="grid size-9 place-items-center rounded-[var(--radius)] font-bold"
      style={{ background: `oklch(93% 0.05 ${hue})`, color: `oklch(35% 0.09 ${hue})` }}
    >
      {[...trimmed][0].toUpperCase()}
    </span>
  );
}

export function Notice({ kind, children }: { kind: "alert" | "status"; children: ReactNode }) {
  return (
    <div
      role={kind}
      className={cn(
        "rounded-[var(--radius)] px-3 py-2 text-sm",
        kind === "alert" ? "bg-stamp-pale text-stamp" : "bg-green-100 text-green-900",
      )}
    >
      {children}
    </div>
  );
}
