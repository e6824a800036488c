// The settings page: the shop's settings in titled sections, each shown
// only when it has a card for the signed-in role. The owner sees them all;
// a manager the backups and the version.
import type { ReactNode } from "react";
import { useAuth } from "../../auth/AuthProvider";
import { BackupsSection, DiagnosticsCard } from "./backups/BackupsSection";
import { CounterForm } from "./CounterForm";
import { PrinterCard } from "./PrinterCard";
import { AboutUpdatesCard } from "./system/AboutUpdatesCard";
import { OtherDevicesCard } from "./system/OtherDevicesCard";

function Section({ id, title, hint, children }: { id: string; title: string; hint: string; children: ReactNode }) {
  return (
    <section aria-labelledby={id} className="grid gap-3">
      <div>
        <h2 id={id} className="font-sign text-xl text-green-950">
          {title}
        </h2>
        <p className="text-ink-soft">{hint}</p>
      </div>
      {children}
    </section>
  );
}

// The cards of a section in a grid of up to two columns; nothing when the
// role has none of them.
function Cards({ children }: { children: (ReactNode | false)[] }) {
  const shown = children.filter(Boolean);
  return shown.length > 0 ? <div className="grid items-start gap-4 lg:grid-cols-2">{shown}</div> : null;
}

export default function SettingsPage() {
  const { user } = useAuth();
  const owner = user?.role === "owner";
  const help = [owner && <DiagnosticsCard key="diagnostics" />, <AboutUpdatesCard key="updates" />];
  return (
    <div className="mx-auto grid max-w-5xl gap-8">
      <h1 className="font-sign text-2xl text-green-950">Settings</h1>
      {owner ? (
        <Section id="counter-section" title="At the counter" hint="How receipts look and what each person may do at the till.">
          <CounterForm />
        </Section>
      ) : null}
      <BackupsSection />
      {owner ? (
        <Section id="devices-section" title="Devices" hint="The printer at the counter, and phones or tablets on your Wi-Fi.">
          <Cards>{[<PrinterCard key="printer" />, <OtherDevicesCard key="other-devices" />]}</Cards>
        </Section>
      ) : null}
      {help.some(Boolean) ? (
        <Section
          id="help-section"
          title="Help and updates"
          hint="Which version of Tavro this is, its updates, and a file to send to support."
        >
          <Cards>{help}</Cards>
        </Section>
      ) : null}
    </div>
  );
}
