// The on-screen PIN pad, which also takes digits from the keyboard.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Delete } from "lucide-react";
import { cn } from "../lib/cn";

export const PIN_MIN = 4;
export const PIN_MAX = 6;

// A key that goes to a control outside the pad is that control's.
function ownedElsewhere(target: EventTarget | null, pad: HTMLElement | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (pad && pad.contains(target)) return false;
  if (target.isContentEditable) return true;
  return ["BUTTON", "INPUT", "SELECT", "TEXTAREA"].includes(target.tagName);
}

export function PinPad({
  onSubmit,
  disabled = false,
  error,
  label = "Enter your PIN",
}: {
  onSubmit: (pin: string) => void;
  disabled?: boolean;
  error?: string | null;
  label?: string;
}) {
  const [digits, setDigits] = useState("");
  const padRef = useRef<HTMLDivElement>(null);
  const digitsRef = useRef(digits);
  useLayoutEffect(() => {
    digitsRef.current = digits;
  }, [digits]);

  const add = useCallback((d: string) => setDigits((s) => (s.length < PIN_MAX ? s + d : s)), []);
  const back = useCallback(() => setDigits((s) => s.slice(0, -1)), []);
  const submit = useCallback(() => {
    const pin = digitsRef.current;
    if (pin.length < PIN_MIN || pin.length > PIN_MAX) return;
    setDigits("");
    onSubmit(pin);
  }, [onSubmit]);

  useEffect(() => {
    if (disabled) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      if (ownedElsewhere(e.target, padRef.current)) return;
      if (/^[0-9]$/.test(e.key)) {
        e.preventDefault();
        add(e.key);
      } else if (e.key === "Backspace") {
        e.preventDefault();
        back();
      } else if (e.key === "Enter") {
        e.preventDefault();
        if (digitsRef.current.length >= PIN_MIN) submit();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [disabled, add, back, submit]);

  const key =
    "h-16 rounded-[var(--radius)] bg-paper-light text-2xl font-semibold shadow-sm ring-1 ring-green-900/15 hover:bg-green-100 active:scale-[0.98] disabled:opacity-50";
  const noFocus = (e: React.MouseEvent) => e.preventDefault();
  return (
    <div ref={padRef} data-slot="pin-pad" className="grid w-full max-w-xs gap-4">
      <p className="text-center font-semibold">{label}</p>
      <div className="flex justify-center gap-3" role="img" aria-label={`${digits.length} digits entered`}>
        {Array.from({ length: PIN_MAX }, (_, i) => (
          <span
            key={i}
            className={cn(
              "size-4 rounded-full border-2 border-green-900",
              i < digits.length ? "bg-green-900" : i >= PIN_MIN ? "border-green-900/30" : "",
            )}
          />
        ))}
      </div>
      <p role="alert" className="min-h-6 text-center text-sm text-stamp">
        {error ?? ""}
      </p>
      <div className="grid grid-cols-3 gap-2">
        {["1", "2", "3", "4", "5", "6", "7", "8", "9"].map((d) => (
          <button key={d} type="button" className={key} disabled={disabled} onMouseDown={noFocus} onClick={() => add(d)}>
            {d}
          </button>
        ))}
        <button type="button" className={cn(key, "grid place-items-center")} disabled={disabled} onMouseDown={noFocus} onClick={back}>
          <Delete className="size-6" aria-hidden />
          <span className="sr-only">Delete</span>
        </button>
        <button type="button" className={key} disabled={disabled} onMouseDown={noFocus} onClick={() => add("0")}>
          0
        </button>
        <button
          type="button"
          className={cn(key, "bg-sun hover:bg-sun")}
          disabled={disabled || digits.length < PIN_MIN}
          onMouseDown={noFocus}
          onClick={submit}
        >
          OK
        </button>
      </div>
    </div>
  );
}
