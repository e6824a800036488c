// Notices for owners and managers, asked for while unlocked.
import { useState } from "react";
import { Info, TriangleAlert } from "lucide-react";
import { toast } from "sonner";
import { useServerData, useStillHere } from "../api/data";
import { errorText } from "../api/errors";
import { dismissNoticeWrite, installUpdateWrite, noticesQuery, updateStatusQuery } from "../api/system";
import type { UpdateStatus } from "../api/types";
import { useServerWrite } from "../api/write";
import { useAuth } from "../auth/AuthProvider";
import { Button } from "../components/button";
import { cn } from "../lib/cn";

const ALERT_KINDS = new Set(["auto_restored", "update_rolled_back"]);

// "Restart now" is offered when a version is waiting and the server can
// restart into it now.
export function canInstallNow(u: UpdateStatus | undefined): boolean {
  return typeof u?.ready === "string" && u.ready !== "" && u.install_now === true;
}

export function NoticesBanner() {
  const { user, locked } = useAuth();
  const staff = user?.role === "owner" || user?.role === "manager";
  // A failed ask changes nothing and shows nothing.
  const notices = useServerData({ ...noticesQuery(), enabled: staff }).data ?? [];
  const owner = user?.role === "owner";
  const updateReady = owner && notices.some((n) => n.kind === "update_ready");
  const update = useServerData({ ...updateStatusQuery(), enabled: updateReady, staleTime: Infinity });
  // Only the owner restarts Tavro; a manager's settings page may have read
  // the status into the cache all the same.
  const installable = owner && canInstallNow(update.data);

  const dismissing = useServerWrite(dismissNoticeWrite);

  if (!staff || notices.length === 0) return null;

  const dismiss = async (id: string) => {
    try {
      await dismissing.run(id);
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
            {owner ? (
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
  const installing = useServerWrite(installUpdateWrite);
  const busy = installing.busy;
  const [error, setError] = useState<string | null>(null);
  const stillHere = useStillHere();
  const restart = async () => {
    setError(null);
    try {
      // The request marks the page restarting when the answer says so.
      await installing.run();
    } catch (e) {
      if (stillHere()) setError(errorText(e, "Couldn't restart Tavro. Restart the computer to install the update."));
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
