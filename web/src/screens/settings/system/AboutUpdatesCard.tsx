// The "About & updates" card: the running version and the updater's state;
// the owner asks for a check and restarts into a downloaded update.
import { useState } from "react";
import { setServerData, useLocked, useServerData, useStillHere } from "../../../api/data";
import { errorText } from "../../../api/errors";
import { checkForUpdate, systemKeys, updateStatusQuery } from "../../../api/system";
import type { UpdateStatus } from "../../../api/types";
import { useAuth } from "../../../auth/AuthProvider";
import { backupTime } from "../../../backups/rules";
import { Button } from "../../../components/button";
import { Card, CardContent, CardHeader, CardTitle } from "../../../components/display";
import { RestartNowButton } from "../../../shell/NoticesBanner";

const CHECK_FAILED = "Couldn't check for updates. Tavro will try again in a few minutes.";

export function AboutUpdatesCard() {
  const { user } = useAuth();
  const owner = user?.role === "owner";
  const locked = useLocked();
  const stillHere = useStillHere();
  // Asked once; a check's answer takes its place.
  const loaded = useServerData({ ...updateStatusQuery(), staleTime: Infinity });
  const [checking, setChecking] = useState(false);
  // The failure of the last check request, when it failed.
  const [checkError, setCheckError] = useState<string | null>(null);

  const status = loaded.data;
  // A failure may have no text of its own: it still counts as a failure.
  const loadError = loaded.error && !status ? errorText(loaded.error, "") : null;
  const error = checkError ?? loadError ?? (status?.error ? status.error : null);

  const check = async () => {
    setChecking(true);
    setCheckError(null);
    try {
      const next = await checkForUpdate();
      if (stillHere()) setServerData<UpdateStatus>(systemKeys.update, next);
    } catch (err) {
      if (stillHere()) setCheckError(errorText(err, ""));
    } finally {
      setChecking(false);
    }
  };

  return (
    <Card data-card="updates" role="region" aria-labelledby="updates-title">
      <CardHeader>
        <CardTitle id="updates-title">About &amp; updates</CardTitle>
      </CardHeader>
      <CardContent>
        {status ? (
          <p className="font-semibold">{status.current === "dev" ? "Tavro (development build)" : "Tavro " + status.current}</p>
        ) : null}
        <div className="grid gap-2">
          <MainLines status={status} error={error} checking={checking} owner={owner} />
        </div>
        {owner && (status?.enabled || loadError !== null) ? (
          <Button variant="outline" className="justify-self-start" disabled={checking || locked} onClick={() => void check()}>
            Check now
          </Button>
        ) : null}
      </CardContent>
    </Card>
  );
}

function MainLines({
  status,
  error,
  checking,
  owner,
}: {
  status: UpdateStatus | undefined;
  error: string | null;
  checking: boolean;
  owner: boolean;
}) {
  const failed = error !== null ? <p title={error}>{CHECK_FAILED}</p> : null;
  if (checking || (!status && error === null)) return <p>Checking…</p>;
  if (status && !status.enabled) return <p>Updates are off in this build.</p>;
  if (status && status.ready !== "") {
    return (
      <>
        <p>{status.ready} is ready to install.</p>
        {owner && status.install_now ? (
          <>
            <div className="flex">
              <RestartNowButton />
            </div>
            <p className="text-sm text-ink-soft">Tavro closes for a few seconds and opens again. Your sales and stock are kept.</p>
          </>
        ) : (
          <p className="text-sm text-ink-soft">It installs the next time Tavro starts. To do it now, restart the computer.</p>
        )}
        {failed}
      </>
    );
  }
  if (failed) return failed;
  return (
    <>
      <p>Up to date.</p>
      {status?.last_checked_at ? <p className="text-sm text-ink-soft">Last checked {backupTime(status.last_checked_at)}</p> : null}
    </>
  );
}
