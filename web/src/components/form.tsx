import {
  useId,
  type InputHTMLAttributes,
  type LabelHTMLAttributes,
  type ReactNode,
  type Ref,
  type SelectHTMLAttributes,
  type TextareaHTMLAttributes,
} from "react";
import { Checkbox as BaseCheckbox } from "@base-ui/react/checkbox";
import { Check } from "lucide-react";
import { cn } from "../lib/cn";

export function Input({ className, ...props }: InputHTMLAttributes<HTMLInputElement> & { ref?: Ref<HTMLInputElement> }) {
  return (
    <input
      data-slot="input"
      className={cn(
        "h-11 w-full rounded-[var(--radius)] border border-green-900/25 bg-paper-light px-3 text-base outline-none",
        "focus-visible:border-green-600 focus-visible:ring-3 focus-visible:ring-green-600/30",
        "aria-invalid:border-stamp aria-invalid:ring-stamp/20 disabled:opacity-50",
        className,
      )}
      {...props}
    />
  );
}

export function Label({ className, ...props }: LabelHTMLAttributes<HTMLLabelElement>) {
  return <label data-slot="label" className={cn("text-sm font-semibold text-ink", className)} {...props} />;
}

export function Textarea({ className, ...props }: TextareaHTMLAttributes<HTMLTextAreaElement>) {
  return (
    <textarea
      data-slot="textarea"
      className={cn(
        "field-sizing-content min-h-20 w-full rounded-[var(--radius)] border border-green-900/25 bg-paper-light px-3 py-2",
        "outline-none focus-visible:border-green-600 focus-visible:ring-3 focus-visible:ring-green-600/30 aria-invalid:border-stamp",
        className,
      )}
      {...props}
    />
  );
}

export interface FieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label: string;
  hint?: ReactNode;
  error?: string | null;
  srOnlyLabel?: boolean;
  ref?: Ref<HTMLInputElement>;
}

// A label, an input, an optional hint and an optional error, tied together
// for screen readers.
export function Field({ label, hint, error, srOnlyLabel, id, className, ...props }: FieldProps) {
  const auto = useId();
  const fid = id ?? auto;
  const described = [hint ? `${fid}-hint` : null, error ? `${fid}-error` : null].filter(Boolean).join(" ");
  return (
    <div className={cn("grid gap-1.5", className)}>
      <Label htmlFor={fid} className={srOnlyLabel ? "sr-only" : undefined}>
        {label}
      </Label>
      <Input id={fid} aria-describedby={described || undefined} aria-invalid={error ? true : undefined} {...props} />
      {hint ? (
        <p id={`${fid}-hint`} className="text-sm text-ink-soft">
          {hint}
        </p>
      ) : null}
      {error ? (
        <p id={`${fid}-error`} className="text-sm text-stamp">
          {error}
        </p>
      ) : null}
    </div>
  );
}

export function Checkbox({ className, ...props }: Omit<BaseCheckbox.Root.Props, "className"> & { className?: string }) {
  return (
    <BaseCheckbox.Root
      data-slot="checkbox"
      className={cn(
        "relative inline-flex size-5 items-center justify-center rounded border border-green-900/40 bg-paper-light",
        "before:absolute before:-inset-3 data-[checked]:border-green-900 data-[checked]:bg-green-900 data-[checked]:text-paper-light",
        className,
      )}
      {...props}
    >
      <BaseCheckbox.Indicator data-slot="checkbox-indicator">
        <Check className="size-3.5" aria-hidden />
      </BaseCheckbox.Indicator>
    </BaseCheckbox.Root>
  );
}

// A polite live region of small text.
export function StatusLine({ children, className }: { children?: ReactNode; className?: string }) {
  const empty = children === undefined || children === null || children === "";
  return (
    <p role="status" aria-live="polite" className={cn(empty ? "sr-only" : "text-sm text-ink-soft", className)}>
      {children}
    </p>
  );
}

export function Select({ className, ...props }: SelectHTMLAttributes<HTMLSelectElement> & { ref?: Ref<HTMLSelectElement> }) {
  return (
    <select
      data-slot="select"
      className={cn(
        "h-11 w-full rounded-[var(--radius)] border border-green-900/25 bg-paper-light px-3 text-base outline-none",
        "focus-visible:border-green-600 focus-visible:ring-3 focus-visible:ring-green-600/30 disabled:opacity-50",
        className,
      )}
      {...props}
    />
  );
}

// A label above a choice, with an optional hint.
export function SelectField({
  label,
  hint,
  children,
  ...props
}: SelectHTMLAttributes<HTMLSelectElement> & { label: string; hint?: ReactNode }) {
  const id = useId();
  return (
    <div className="grid gap-1.5">
      <Label htmlFor={id}>{label}</Label>
      <Select id={id} aria-describedby={hint ? `${id}-hint` : undefined} {...props}>
        {children}
      </Select>
      {hint ? (
        <p id={`${id}-hint`} className="text-sm text-ink-soft">
          {hint}
        </p>
      ) : null}
    </div>
  );
}

export function CheckboxField({
  label,
  checked,
  onChange,
  note,
  disabled,
}: {
  label: string;
  checked: boolean;
  onChange: (c: boolean) => void;
  note?: string;
  disabled?: boolean;
}) {
  const id = useId();
  return (
    <div className="grid gap-1">
      <div className="flex items-center gap-3">
        <input
          id={id}
          type="checkbox"
          className="size-5 accent-green-900"
          checked={checked}
          disabled={disabled}
          onChange={(e) => onChange(e.target.checked)}
          aria-describedby={note ? `${id}-note` : undefined}
        />
        <Label htmlFor={id} className="font-normal">
          {label}
        </Label>
      </div>
      {note ? (
        <p id={`${id}-note`} className="text-sm text-ink-soft">
          {note}
        </p>
      ) : null}
    </div>
  );
}
