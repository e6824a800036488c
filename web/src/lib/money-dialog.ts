// What every dialog that sends money under a key does around its request:
// it stays open while sending, any field change clears its message, and a
// failure shows as the repeat notice (the key was already used), in the
// dialog (a refusal) or as a toast (no answer, or the server failed).
import { useState } from "react";
import { toast } from "sonner";
import { useStillHere } from "../api/data";
import { errorText } from "../api/errors";
import { failureDisplay } from "../api/idempotency";
import { useServerWrite, type Write } from "../api/write";

export function useMoneyDialog<A, T>(w: Write<A, T>, onOpenChange: (open: boolean) => void) {
  const stillHere = useStillHere();
  const sending = useServerWrite(w);
  const busy = sending.busy;
  const [message, setMessage] = useState<string | null>(null);
  const [repeat, setRepeat] = useState(false);

  // A field's setter that also clears the message.
  const edit =
    <T>(set: (v: T) => void) =>
    (v: T) => {
      setMessage(null);
      set(v);
    };

  // Opening and closing, except closing while the request is on its way.
  const change = (next: boolean) => {
    if (!next && busy) return;
    onOpenChange(next);
  };

  // Runs the write; on success `done` (the answer is in), the success
  // toast while the screen is still there, and the dialog closes.
  const send = async (args: A, done: (answer: T) => void, success: (answer: T) => string) => {
    setMessage(null);
    let answer: T;
    try {
      answer = await sending.run(args);
    } catch (err) {
      if (!stillHere()) return;
      const shown = failureDisplay(err);
      if (shown === "repeat-notice") setRepeat(true);
      else if (shown === "inline") setMessage(errorText(err));
      else toast.error(errorText(err));
      return;
    }
    done(answer);
    if (stillHere()) toast.success(success(answer));
    onOpenChange(false);
  };

  return { busy, message, repeat, setRepeat, edit, change, send };
}
