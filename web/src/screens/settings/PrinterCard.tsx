// The "Receipt printer" card: none, a network printer by its address or a
// printer queue of this computer, whether receipts print by themselves, and
// a test page of what is saved.
import { useState } from "react";
import { toast } from "sonner";
import { useLocked, useServerData, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { printerQuery, printerQueuesQuery, setPrinterWrite, testPrinterWrite } from "../../api/settings";
import type { PrinterConfig, PrinterKind } from "../../api/types";
import { useServerWrite } from "../../api/write";
import { Button } from "../../components/button";
import { Card, CardContent, CardHeader, CardTitle, Notice } from "../../components/display";
import { CheckboxField, Field, SelectField } from "../../components/form";
import { printerBody, printerChanged, printerKind } from "./rules";

const kinds: { value: PrinterKind; label: string }[] = [
  { value: "none", label: "None" },
  { value: "network", label: "Network" },
  { value: "usb", label: "USB" },
];

export function PrinterCard() {
  const locked = useLocked();
  const stillHere = useStillHere();
  const printer = useServerData(printerQuery());
  const [stored, setStored] = useState<PrinterConfig | null>(null);
  const [form, setForm] = useState<PrinterConfig>({ kind: "none", address: "", queue: "", auto_print: true });
  const [alert, setAlert] = useState<string | null>(null);
  const saving = useServerWrite(setPrinterWrite);
  const testing = useServerWrite(testPrinterWrite);
  const busy = saving.busy || testing.busy;
  if (stored === null && printer.data) {
    const loaded = { ...printer.data, kind: printerKind(printer.data.kind) };
    setStored(loaded);
    setForm(loaded);
  }
  const usb = form.kind === "usb";
  const queues = useServerData({ ...printerQueuesQuery(), enabled: usb });

  const run = async (work: () => Promise<void>, fallback: string) => {
    if (busy || locked) return;
    setAlert(null);
    try {
      await work();
    } catch (err) {
      if (stillHere()) setAlert(errorText(err, fallback));
    }
  };

  const save = () =>
    run(async () => {
      const saved = await saving.run(printerBody(form));
      if (!stillHere()) return;
      const kept = { ...saved, kind: printerKind(saved.kind) };
      setStored(kept);
      setForm(kept);
      toast.success("Printer saved");
    }, "Couldn't save the printer.");

  const test = () =>
    run(async () => {
      await testing.run();
      if (stillHere()) toast.success("Test page sent");
    }, "The printer didn't respond.");

  const choose = (kind: PrinterKind) => {
    setForm({ ...form, kind });
    // The queues of this computer are listed afresh each time USB is
    // chosen: the list, stale at once, is asked again as it is enabled.
  };

  const changed = stored !== null && printerChanged(form, stored);
  const loadError = printer.error && !stored ? errorText(printer.error, "Couldn't load printer settings.") : null;
  const testOff = !stored || stored.kind === "none" || changed || busy || locked;
  const names = queues.data?.queues ?? [];
  return (
    <Card data-card="printer" role="region" aria-labelledby="printer-title">
      <CardHeader>
        <CardTitle id="printer-title">Receipt printer</CardTitle>
      </CardHeader>
      <CardContent>
        {loadError ? <Notice kind="alert">{loadError}</Notice> : null}
        {alert ? <Notice kind="alert">{alert}</Notice> : null}
        <SelectField label="Printer type" value={form.kind} disabled={!stored} onChange={(e) => choose(e.target.value as PrinterKind)}>
          {kinds.map((k) => (
            <option key={k.value} value={k.value}>
              {k.label}
            </option>
          ))}
        </SelectField>
        {form.kind === "network" ? (
          <Field
            label="Printer IP address"
            placeholder="192.168.1.50"
            hint="Port 9100 is assumed."
            inputMode="decimal"
            autoComplete="off"
            value={form.address}
            onChange={(e) => setForm({ ...form, address: e.target.value })}
          />
        ) : null}
        {usb ? (
          <div className="grid gap-1.5">
            <div className="grid grid-cols-[1fr_auto] items-end gap-2">
              <SelectField label="USB printer" value={form.queue} onChange={(e) => setForm({ ...form, queue: e.target.value })}>
                <option value="">Choose a printer…</option>
                {/* A saved queue that this computer no longer lists stays choosable. */}
                {form.queue !== "" && !names.includes(form.queue) ? <option value={form.queue}>{form.queue}</option> : null}
                {names.map((q) => (
                  <option key={q} value={q}>
                    {q}
                  </option>
                ))}
              </SelectField>
              <Button variant="outline" disabled={queues.isFetching} onClick={() => void queues.refetch()}>
                Refresh
              </Button>
            </div>
            {queues.error && !queues.isFetching ? (
              <p role="alert" className="text-sm text-stamp">
                Couldn't list the printers on this computer.
              </p>
            ) : null}
          </div>
        ) : null}
        {form.kind !== "none" ? (
          <CheckboxField
            label="Print automatically after each sale"
            checked={form.auto_print}
            onChange={(auto_print) => setForm({ ...form, auto_print })}
          />
        ) : null}
        <div className="flex flex-wrap gap-3">
          <Button disabled={!stored || busy || locked} onClick={() => void save()}>
            Save printer
          </Button>
          <span title={changed ? "Save first" : undefined}>
            <Button variant="outline" disabled={testOff} onClick={() => void test()}>
              Print test page
            </Button>
          </span>
        </div>
      </CardContent>
    </Card>
  );
}
