// Notices for owners and managers, asked for while unlocked.
import { useCallback, useEffect, useRef, useState } from "react";
import { Info, TriangleAlert } from "lucide-react";
import { toast } from "sonner";
import { apiRequest } from "../api/request";
import { errorText } from "../api/errors";
import { markRestarting } from "../api/connection";
import { useAuth } from "../auth/AuthProvider";
import { Button } from "../components/button";
import { cn } from "../lib/cn";

export const NOTICES_POLL_MS = 120_000;

interface Notice {
  id: string;
  kind: string;
  message: string;
  at: string;
}

const ALERT_KINDS = new Set(["auto_restored", "update_rolled_back"]);

export function NoticesBanner() {
  const { user, locked } = useAuth();
  const [notices, setNotices] = useState<Notice[]>([]);
  const [installable, setInstallable] = useState(false);
  const lockedRef = useRef(locked);
  lockedRef.current = locked;
  const staff = user?.role === "owner" || user?.role === "manager";

  const load = useCallback(async () => {
    try {
      const list = await apiRequest<Notice[]>("/system/notices");
      if (!lockedRef.current) setNotices(list ?? []);
    } catch {
      // A failed ask changes nothing and shows nothing.
    }
  }, []);

  useEffect(() => {
    if (!staff || locked) return;
    void load();
    const id = window.setInterval(load, NOTICES_POLL_MS);
    const onVisible = () => {
      if (document.visibilityState === "visible") void load();
    };
    window.addEventListener("focus", load);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.clearInterval(id);
      window.removeEventListener("focus", load);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [staff, locked, load]);

  const updateReady = user?.role === "owner" && notices.some((n) => n.kind === "update_ready");
  useEffect(() => {
    if (!updateReady || locked) return;
    let live = true;
    apiRequest<{ ready?: boolean; install_now?: boolean }>("/system/update")
      .then((u) => live && !lockedRef.current && setInstallable(u?.ready === true && u?.install_now === true))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [updateReady, locked]);

  if (!staff || notices.length === 0) return null;

  const dismiss = async (id: string) => {
    try {
      await apiRequest(`/system/notices/${encodeURIComponent(id)}/dismiss`, { method: "POST" });
      setNotices((list) => list.filter((n) => n.id !== id));
    } catch (e) {
      toast.error(errorText(e, "Couldn't dismiss that notice."));
    }
  };

  return (
    <div className="grid gap-1 px-4 pt-3">
      {notices.map((n) => {
        const alert = ALERT_KINDS.has(n.kind);
        const Icon = alert ? TriangleAlert : Info;
        return (
          <div
            key={n.id}
            role={alert ? "alert" : "status"}
            className={cn(
              "flex flex-wrap items-center gap-3 rounded-[var(--radius)] px-3 py-2",
              alert ? "bg-stamp-pale text-stamp" : "bg-green-100 text-green-900",
            )}
          >
            <Icon className="size-5 shrink-0" aria-hidden />
            <span className="flex-1">{n.message}</span>
            {n.kind === "update_ready" && installable ? <RestartNowButton /> : null}
            {user?.role === "owner" ? (
              <Button size="sm" variant="outline" disabled={locked} onClick={() => void dismiss(n.id)}>
                Dismiss
              </Button>
            ) : null}
          </div>
        );
      })}
    </div>
  );
}

export function RestartNowButton() {
  const { locked } = useAuth();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  const lockedRef = useRef(locked);
  lockedRef.current = locked;
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const restart = async () => {
    setBusy(true);
    setError(null);
    try {
      const r = await apiRequest<{ restarting?: boolean }>("/system/update/install", { method: "POST" });
      if (r?.restarting === true) markRestarting();
    } catch (e) {
      if (live.current && !lockedRef.current) {
        setError(errorText(e, "Couldn't restart Tavro. Restart the computer to install the update."));
      }
    } finally {
      if (live.current) setBusy(false);
    }
  };
  return (
    <div className="grid gap-1">
      <Button size="sm" variant="sun" disabled={busy || locked} onClick={() => void restart()}>
        Restart now
      </Button>
      {error ? (
        <p role="alert" className="text-sm text-stamp">
          {error}
        </p>
      ) : null}
    </div>
  );
}
