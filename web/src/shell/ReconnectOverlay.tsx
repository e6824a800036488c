import { useEffect, useSyncExternalStore } from "react";
import { LoaderCircle } from "lucide-react";
import { connectionState } from "../api/connection";
import { askBoot, BootWatcher } from "../api/reconnect";
import { Button } from "../components/button";

export function ReconnectOverlay() {
  const s = useSyncExternalStore(connectionState.subscribe, connectionState.get);
  useEffect(() => {
    const w = new BootWatcher({ ask: askBoot, reload: () => window.location.reload() });
    w.start();
    return () => w.stop();
  }, []);

  if (s.needsReload) {
    return (
      <div role="alert" className="fixed inset-x-0 top-0 z-[60] flex flex-wrap items-center justify-center gap-3 bg-sun px-4 py-2 text-ink">
        <span>Tavro restarted. Finish or retry what you were saving, then reload.</span>
        <Button size="sm" variant="outline" onClick={() => window.location.reload()}>
          Reload
        </Button>
      </div>
    );
  }
  if (!s.unreachable && !s.restarting) return null;
  return (
    <div
      role="alertdialog"
      aria-modal="true"
      aria-label="Reconnecting"
      className="fixed inset-0 z-[60] grid place-items-center bg-scrim p-4"
    >
      <div className="grid max-w-sm justify-items-center gap-3 rounded-[var(--radius)] bg-paper-light p-6 text-center shadow-xl">
        <LoaderCircle className="size-8 animate-spin text-green-900" aria-hidden />
        <p className="font-sign text-xl text-green-950">Reconnecting…</p>
        {s.restarting ? (
          <p>Tavro is restarting. This takes a few seconds.</p>
        ) : (
          <>
            <p>Can't reach Tavro.</p>
            <p className="font-bold">Your work is saved. Trying again…</p>
          </>
        )}
      </div>
    </div>
  );
}
