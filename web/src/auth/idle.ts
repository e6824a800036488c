import { useEffect } from "react";

export const IDLE_LOCK_MS = 300_000;
const ACTIVITY = ["keydown", "mousedown", "touchstart", "wheel"] as const;

// Calls `onIdle` after IDLE_LOCK_MS without a key, button, touch or wheel;
// moving the mouse alone does not count.
export function useIdleLock(onIdle: () => void, enabled: boolean) {
  useEffect(() => {
    if (!enabled) return;
    let timer = window.setTimeout(onIdle, IDLE_LOCK_MS);
    const restart = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(onIdle, IDLE_LOCK_MS);
    };
    for (const ev of ACTIVITY) window.addEventListener(ev, restart, { passive: true });
    return () => {
      window.clearTimeout(timer);
      for (const ev of ACTIVITY) window.removeEventListener(ev, restart);
    };
  }, [onIdle, enabled]);
}
