// The settings that keep the shop's data safe: the section "Backups and
// safety" (backups for owners and managers; the cloud copy and the recovery
// key for the owner) and the diagnostics download for support.
import { DIAGNOSTICS_URL } from "../../../api/system";
import { useAuth } from "../../../auth/AuthProvider";
import { RecoveryKeyPanel } from "../../../backups/RecoveryKey";
import { buttonClass } from "../../../components/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../../components/display";
import { BackupsCard } from "./BackupsCard";
import { CloudCard } from "./CloudCard";

export function BackupsSection() {
  const { user } = useAuth();
  const owner = user?.role === "owner";
  return (
    <section aria-labelledby="backups-section" className="grid gap-3">
      <div>
        <h2 id="backups-section" className="font-sign text-xl text-green-950">
          Backups and safety
        </h2>
        <p className="text-ink-soft">Keep a copy of your shop's records somewhere other than this computer.</p>
      </div>
      <div className="grid items-start gap-4 lg:grid-cols-2">
        <BackupsCard />
        {owner ? <RecoveryKeyPanel card /> : null}
        {owner ? <CloudCard /> : null}
      </div>
    </section>
  );
}

export function DiagnosticsCard() {
  return (
    <Card data-card="diagnostics" role="region" aria-labelledby="diagnostics-title">
      <CardHeader>
        <CardTitle id="diagnostics-title">Diagnostics</CardTitle>
        <CardDescription>Logs and version info for support. Your shop data isn't included.</CardDescription>
      </CardHeader>
      <CardContent>
        <a className={buttonClass("outline", "default", "justify-self-start")} href={DIAGNOSTICS_URL} download>
          Download diagnostics
        </a>
      </CardContent>
    </Card>
  );
}
