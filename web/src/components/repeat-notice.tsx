import type { ReactNode } from "react";
import { Button } from "./button";
import { REPEAT_NOTICE } from "../api/idempotency";

// Shown by a money form when its key was already used: the earlier attempt
// went through. Starting again as new is the caller's `onStartAgain`, which
// empties the key holder and puts the focus back on the form's first field.
export function RepeatNotice({
  text,
  onStartAgain,
  label = "Start again",
  children,
}: {
  text?: string;
  onStartAgain: () => void;
  label?: string;
  children?: ReactNode;
}) {
  return (
    <div role="alert" className="grid gap-2 rounded-[var(--radius)] bg-sun/30 p-3">
      <p>
        {REPEAT_NOTICE}
        {text ? ` ${text}` : null}
      </p>
      {children}
      <Button size="sm" variant="outline" className="justify-self-start" onClick={onStartAgain}>
        {label}
      </Button>
    </div>
  );
}

// Under a money form: the repeat notice while the key was already used, and
// the server's refusal as an alert line.
export function FormFailure({
  repeat,
  message,
  text,
  label,
  onStartAgain,
}: {
  repeat: boolean;
  message: string | null;
  text: string;
  label: string;
  onStartAgain: () => void;
}) {
  return (
    <>
      {repeat ? <RepeatNotice text={text} label={label} onStartAgain={onStartAgain} /> : null}
      {message ? (
        <p role="alert" className="text-sm text-stamp">
          {message}
        </p>
      ) : null}
    </>
  );
}
