// Choices: tabs, filter chips and the payment method picker.
import { useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Tabs as BaseTabs } from "@base-ui/react/tabs";
import { Check } from "lucide-react";
import { cn } from "../lib/cn";
import { PaymentMark, paymentLabels } from "./display";

export function Tabs({ className, ...props }: Omit<BaseTabs.Root.Props, "className"> & { className?: string }) {
  return <BaseTabs.Root data-slot="tabs" className={cn("grid gap-4", className)} {...props} />;
}

export function TabsList({
  variant = "default",
  className,
  children,
}: {
  variant?: "default" | "line";
  className?: string;
  children: ReactNode;
}) {
  return (
    <BaseTabs.List
      data-slot="tabs-list"
      data-variant={variant}
      className={cn(
        "flex max-w-full flex-wrap gap-1",
        variant === "default" ? "rounded-[var(--radius)] bg-paper-deep p-1" : "border-b border-green-900/15",
        className,
      )}
    >
      {children}
    </BaseTabs.List>
  );
}

export function TabsTrigger({ value, children }: { value: string; children: ReactNode }) {
  return (
    <BaseTabs.Tab
      data-slot="tabs-trigger"
      value={value}
      className="h-11 rounded-[var(--radius)] px-3 font-semibold text-ink-soft sm:px-4 data-[active]:bg-paper-light data-[active]:text-ink"
    >
      {children}
    </BaseTabs.Tab>
  );
}

export const TabsPanel = BaseTabs.Panel;

export function ChoiceChips<T extends string>({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: { value: T; label: string }[];
  value: T;
  onChange: (v: T) => void;
}) {
  return (
    <div role="group" aria-label={label} className="flex flex-wrap gap-2">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          aria-pressed={o.value === value}
          onClick={() => onChange(o.value)}
          className={cn(
            "h-11 rounded-full border px-4 font-semibold",
            o.value === value ? "border-green-900 bg-green-900 text-paper-light" : "border-green-900/25 bg-paper-light",
          )}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export type MoneyOutMethod = "cash" | "momo" | "bank";
const methods: MoneyOutMethod[] = ["cash", "momo", "bank"];

// Three large radio buttons; arrow keys move the choice, wrapping.
export function MethodPicker({
  value,
  onChange,
  label = "How they paid",
  disabled,
}: {
  value: MoneyOutMethod;
  onChange: (m: MoneyOutMethod) => void;
  label?: string;
  disabled?: boolean;
}) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const [name] = useState(() => `method-${Math.random().toString(36).slice(2)}`);
  const move = (e: KeyboardEvent, i: number) => {
    const step = e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 0;
    if (step === 0) return;
    e.preventDefault();
    const next = (i + step + methods.length) % methods.length;
    onChange(methods[next]);
    refs.current[next]?.focus();
  };
  return (
    <div role="radiogroup" aria-label={label} className="grid grid-cols-3 gap-2">
      {methods.map((m, i) => (
        <button
          key={m}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="radio"
          aria-checked={m === value}
          aria-label={paymentLabels[m]}
          tabIndex={m === value ? 0 : -1}
          disabled={disabled}
          onClick={() => onChange(m)}
          onKeyDown={(e) => move(e, i)}
          className={cn(
            "relative flex h-16 items-center justify-center rounded-[var(--radius)] border-2",
            m === value ? "border-green-900 bg-green-100" : "border-green-900/15 bg-paper-light",
          )}
        >
          <PaymentMark method={m} />
          {m === value ? <Check className="absolute top-1 right-1 size-4 text-green-900" aria-hidden /> : null}
        </button>
      ))}
      <select name={name} value={value} onChange={(e) => onChange(e.target.value as MoneyOutMethod)} hidden aria-hidden tabIndex={-1}>
        {methods.map((m) => (
          <option key={m} value={m}>
            {paymentLabels[m]}
          </option>
        ))}
      </select>
    </div>
  );
}
