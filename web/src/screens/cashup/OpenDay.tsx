// The open day's cash-up form: the float, the counted cash (with a note
// counter) and MoMo, the differences from what is expected, and the note.
import { useState, type ReactNode } from "react";
import type { CashUp, Role } from "../../api/types";
import { Button } from "../../components/button";
import { Money, Steps } from "../../components/display";
import { Field, Label, Textarea } from "../../components/form";
import { formatAmountPlain, formatMoney } from "../../money/money";
import { countText, countTotal, denominations, figures, type CashUpForm } from "./rules";
import { Difference } from "./DayMarks";

function Section({ n, title, children }: { n: number; title: string; children: ReactNode }) {
  const id = `cashup-step-${n}`;
  return (
    <section aria-labelledby={id} className="grid gap-3">
      <h2 id={id} className="flex items-center gap-2 font-sign text-xl text-green-950">
        <span aria-hidden className="grid size-7 place-items-center rounded-full bg-green-900 font-sans text-sm text-paper-light">
          {n}
        </span>
        {title}
      </h2>
      {children}
    </section>
  );
}

export function OpenDay({
  day,
  form,
  setForm,
  f,
  role,
  busy,
  onClose,
}: {
  day: CashUp;
  form: CashUpForm;
  setForm: (update: (f: CashUpForm) => CashUpForm) => void;
  f: ReturnType<typeof figures>;
  role: Role;
  busy: boolean;
  onClose: () => void;
}) {
  const set = (k: keyof CashUpForm) => (e: { target: { value: string } }) => {
    const value = e.target.value;
    setForm((old) => ({ ...old, [k]: value }));
  };
  const step = form.cash.trim() === "" ? "cash" : form.momo.trim() === "" ? "momo" : "check";
  const threshold = day.threshold_pesewas ?? 0;
  return (
    <div className="grid content-start gap-6">
      <Steps
        label="Cash-up steps"
        current={step}
        steps={[
          { id: "cash", label: "Count the cash" },
          { id: "momo", label: "MoMo balance" },
          { id: "check", label: "Check and close" },
        ]}
      />
      <Section n={1} title="Count the cash">
        <Field
          label="Opening float"
          inputMode="decimal"
          readOnly={role === "cashier"}
          hint={role === "cashier" ? "Set by the last count. A manager can change it." : undefined}
          value={form.float}
          onChange={set("float")}
        />
        <Field
          label="Counted cash"
          inputMode="decimal"
          value={form.cash}
          onChange={set("cash")}
          hint={<Difference pesewas={f.cashDiff} />}
        />
        <NoteCounter onUse={(total) => setForm((old) => ({ ...old, cash: formatAmountPlain(total) }))} />
      </Section>
      <Section n={2} title="MoMo balance">
        <Field
          label="Counted MoMo"
          inputMode="decimal"
          value={form.momo}
          onChange={set("momo")}
          hint={
            <>
              The MoMo that came in for this day, from the MoMo statement. <Difference pesewas={f.momoDiff} />
            </>
          }
        />
      </Section>
      <Section n={3} title="Check and close">
        <div className="grid gap-2">
          <CheckLine label="Cash" counted={f.cash} expected={f.expectedCash} diff={f.cashDiff} />
          <CheckLine label="MoMo" counted={f.momo} expected={day.expected_momo_pesewas} diff={f.momoDiff} />
        </div>
        <div className="grid gap-1.5">
          <Label htmlFor="cashup-note">{f.noteRequired ? "Note (required)" : "Note (optional)"}</Label>
          <Textarea id="cashup-note" maxLength={200} value={form.note} onChange={set("note")} aria-describedby="cashup-note-why" />
          <div id="cashup-note-why" className="grid text-sm text-ink-soft">
            {f.overThreshold ? <span>Explain the difference: it is more than {formatMoney(threshold)} from what was expected.</span> : null}
            {f.floatChanged ? <span>Explain why the opening float changed from {formatMoney(day.opening_float_pesewas)}.</span> : null}
          </div>
        </div>
        {f.error ? (
          <p role="alert" className="text-sm text-stamp">
            {f.error}
          </p>
        ) : null}
        <Button variant="sun" size="xl" disabled={!f.canClose || busy} onClick={onClose}>
          Close cash-up
        </Button>
      </Section>
    </div>
  );
}

function CheckLine({ label, counted, expected, diff }: { label: string; counted?: number; expected: number; diff?: number }) {
  return (
    <div data-check={label} className="grid">
      <p>
        <span className="font-semibold">{label}</span> {counted === undefined ? "Not counted yet" : `${formatMoney(counted)} counted`},{" "}
        {formatMoney(expected)} expected
      </p>
      <Difference pesewas={diff} />
    </div>
  );
}

function NoteCounter({ onUse }: { onUse: (total: number) => void }) {
  const [open, setOpen] = useState(false);
  const [counts, setCounts] = useState<Record<number, string>>({});
  const total = countTotal(counts);
  return (
    <div className="grid gap-2">
      <Button
        variant="outline"
        className="justify-self-start"
        aria-expanded={open}
        aria-controls="note-counter"
        onClick={() => setOpen(!open)}
      >
        Count notes
      </Button>
      {open ? (
        <div
          id="note-counter"
          role="group"
          aria-label="Note counter"
          className="grid gap-2 rounded-[var(--radius)] border border-green-900/15 p-3"
        >
          <p className="text-sm text-ink-soft">Type how many of each you have. Leave the rest empty.</p>
          {denominations.map((d) => (
            <div key={d.pesewas} className="grid grid-cols-[5rem_1rem_6rem_1fr] items-center gap-2">
              <span>{d.label}</span>
              <span aria-hidden>×</span>
              <input
                aria-label={`How many ${d.label}`}
                inputMode="numeric"
                className="h-10 rounded-[var(--radius)] border border-green-900/25 bg-paper-light px-2"
                value={counts[d.pesewas] ?? ""}
                onChange={(e) => {
                  const v = countText(e.target.value);
                  setCounts((c) => ({ ...c, [d.pesewas]: v }));
                }}
              />
              <Money pesewas={d.pesewas * Number(counts[d.pesewas] || 0)} size="sm" className="justify-self-end" />
            </div>
          ))}
          <div className="flex items-center justify-between font-semibold">
            <span>Total</span>
            <Money pesewas={total} />
          </div>
          <Button
            className="justify-self-start"
            disabled={total === 0}
            onClick={() => {
              onUse(total);
              setOpen(false);
            }}
          >
            Use this total
          </Button>
        </div>
      ) : null}
    </div>
  );
}
