import { useEffect, useState } from "react";
import { SAVED_EVENT } from "../api/request";

export const SAVED_SHOWN_MS = 1500;

export function SavedIndicator() {
  const [shown, setShown] = useState(0);
  useEffect(() => {
    let timer: number | undefined;
    const onSaved = () => {
      setShown((n) => n + 1);
      window.clearTimeout(timer);
      timer = window.setTimeout(() => setShown(0), SAVED_SHOWN_MS);
    };
    window.addEventListener(SAVED_EVENT, onSaved);
    return () => {
      window.removeEventListener(SAVED_EVENT, onSaved);
      window.clearTimeout(timer);
    };
  }, []);
  return (
    <div role="status" className="w-[5.5rem] max-sm:hidden">
      {shown > 0 ? (
        <span
          key={shown}
          className="inline-flex h-7 animate-tv-saved items-center whitespace-nowrap rounded-full bg-green-600 px-3 text-sm font-semibold text-paper-light"
        >
          Saved ✓
        </span>
      ) : null}
    </div>
  );
}
