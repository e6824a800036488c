// "At the counter": how receipts look, how much of a discount each role may
// give, and how far a cash-up may be off before it needs a note. One form;
// a save sends only the settings that changed.
import { useState, type FormEvent } from "react";
import { toast } from "sonner";
import { cashUpSettingsQuery, updateCashUpSettingsWrite } from "../../api/cashup";
import { useLocked, useServerData, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { posSettingsQuery, updatePOSSettingsWrite } from "../../api/settings";
import type { POSSettings } from "../../api/types";
import { useServerWrite } from "../../api/write";
import { useAuth } from "../../auth/AuthProvider";
import { Button } from "../../components/button";
import { Card, CardContent, CardHeader, CardTitle } from "../../components/display";
import { Field } from "../../components/form";
import { LoadFailed } from "../../components/load-failed";
import { cn } from "../../lib/cn";
import { counterForm, counterSave, MAX_FOOTER, thresholdText, type CounterForm as Form } from "./rules";

export function CounterForm() {
  const { refreshStatus } = useAuth();
  const locked = useLocked();
  const stillHere = useStillHere();
  const pos = useServerData(posSettingsQuery());
  const threshold = useServerData(cashUpSettingsQuery());
  // Filled from each load once, then from each save's answer; a refresh in
  // the background leaves what is being typed alone.
  const [form, setForm] = useState<Form>(() => counterForm(undefined, undefined));
  const [stored, setStored] = useState<POSSettings | null>(null);
  const [storedThreshold, setStoredThreshold] = useState<number | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const posWrite = useServerWrite(updatePOSSettingsWrite);
  const thresholdWrite = useServerWrite(updateCashUpSettingsWrite);
  const busy = posWrite.busy || thresholdWrite.busy;
  if (stored === null && pos.data) {
    setStored(pos.data);
    const loaded = pos.data;
    setForm((f) => ({ ...counterForm(loaded, undefined), threshold: f.threshold }));
  }
  if (storedThreshold === undefined && threshold.data) {
    setStoredThreshold(threshold.data.variance_threshold_pesewas);
    const text = thresholdText(threshold.data.variance_threshold_pesewas);
    setForm((f) => ({ ...f, threshold: text }));
  }

  const edit = (k: "footer" | "cashier" | "manager" | "threshold") => (e: React.ChangeEvent<HTMLInputElement>) => {
    setError(null);
    setForm({ ...form, [k]: e.target.value });
  };

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (!stored || busy || locked) return;
    const plan = counterSave(form, stored, storedThreshold);
    if ("error" in plan) {
      setError(plan.error);
      return;
    }
    setError(null);
    let posSaved = false;
    try {
      if (plan.pos) {
        const saved = await posWrite.run(plan.pos);
        posSaved = true;
        if (!stillHere()) return;
        setStored(saved);
        setForm((f) => ({ ...f, footer: saved.receipt_footer }));
      }
      if (plan.threshold !== null) {
        const saved = await thresholdWrite.run({ variance_threshold_pesewas: plan.threshold });
        if (!stillHere()) return;
        setStoredThreshold(saved.variance_threshold_pesewas);
      }
      if (!stillHere()) return;
      toast.success("Settings saved");
      refreshStatus().catch(() => {});
    } catch (err) {
      if (!stillHere()) return;
      const why = errorText(err, "Couldn't save settings.");
      setError(posSaved ? "Receipt and discount settings saved, but the cash-up threshold wasn't: " + why : why);
    }
  };

  const retry = () => {
    if (pos.error) void pos.refetch();
    if (threshold.error) void threshold.refetch();
  };
  const loadErrors = [
    pos.error && !stored ? errorText(pos.error, "Couldn't load settings.") : null,
    threshold.error && storedThreshold === undefined ? errorText(threshold.error, "Couldn't load the cash-up threshold.") : null,
  ].filter((m) => m !== null);
  const retrying = pos.isFetching || threshold.isFetching;

  return (
    <form onSubmit={save} aria-label="At the counter" className="grid gap-4">
      {loadErrors.length > 0 && !retrying ? <LoadFailed messages={loadErrors} onRetry={retry} /> : null}
      <div className="grid items-start gap-4 lg:grid-cols-2">
        <Card data-card="receipt" role="region" aria-labelledby="receipt-title">
          <CardHeader>
            <CardTitle id="receipt-title">Receipt</CardTitle>
          </CardHeader>
          <CardContent>
            <div role="radiogroup" aria-label="Receipt width" className="grid gap-1.5">
              <span className="text-sm font-semibold text-ink" aria-hidden>
                Receipt width
              </span>
              <div className="grid grid-cols-2 gap-3">
                {[58, 80].map((w) => (
                  <label
                    key={w}
                    className={cn(
                      "flex h-11 cursor-pointer items-center justify-center gap-2 rounded-[var(--radius)] border-2 font-semibold",
                      form.width === w ? "border-green-900 bg-green-100" : "border-green-900/15",
                    )}
                  >
                    <input
                      type="radio"
                      name="receipt-width"
                      className="size-5 accent-green-900"
                      checked={form.width === w}
                      onChange={() => setForm({ ...form, width: w })}
                    />
                    {w} mm
                  </label>
                ))}
              </div>
            </div>
            <Field label="Footer text" maxLength={MAX_FOOTER} value={form.footer} onChange={edit("footer")} />
          </CardContent>
        </Card>
        <Card data-card="discounts" role="region" aria-labelledby="discounts-title">
          <CardHeader>
            <CardTitle id="discounts-title">Discount limits</CardTitle>
          </CardHeader>
          <CardContent>
            <Field label="Cashier discount limit (%)" inputMode="decimal" value={form.cashier} onChange={edit("cashier")} />
            <Field label="Manager discount limit (%)" inputMode="decimal" value={form.manager} onChange={edit("manager")} />
            <p className="text-sm text-ink-soft">Owner: unlimited</p>
          </CardContent>
        </Card>
        <Card data-card="cashup" role="region" aria-labelledby="cashup-title">
          <CardHeader>
            <CardTitle id="cashup-title">Cash-up</CardTitle>
          </CardHeader>
          <CardContent>
            <Field
              label="Cash-up variance threshold (GH₵)"
              inputMode="decimal"
              value={form.threshold}
              disabled={storedThreshold === undefined}
              onChange={edit("threshold")}
              hint="A cash-up needs a note when counted cash or MoMo is further than this from expected."
            />
          </CardContent>
        </Card>
      </div>
      <p role="alert" className={cn("text-sm text-stamp", error ? "" : "sr-only")}>
        {error ?? ""}
      </p>
      <Button type="submit" variant="sun" className="justify-self-start" disabled={!stored || busy || locked}>
        Save
      </Button>
    </form>
  );
}
