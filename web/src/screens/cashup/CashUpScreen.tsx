// The day's cash-up: count the drawer and the MoMo, see the differences
// from what the server expects, explain them, and close the day; the owner
// reopens a closed one, and owners and managers look back over 30 days.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { cashUpQuery, cashUpsQuery, closeDayWrite, reopenDayWrite, todaysCashUpQuery } from "../../api/cashup";
import { useLocked, useServerData, useStillHere } from "../../api/data";
import { ApiError, errorText } from "../../api/errors";
import { getUpdateStatus } from "../../api/system";
import type { CashUp, CashUpStatus, CashUpSummary, Role } from "../../api/types";
import { useServerWrite } from "../../api/write";
import { useAuth } from "../../auth/AuthProvider";
import { Button } from "../../components/button";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/dialog";
import { Card, CardContent, CardDescription, CardHeader, CardTitle, Money, Notice, Skeleton, Stamp, Steps } from "../../components/display";
import { Field, Label, Textarea } from "../../components/form";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "../../components/table";
import { cn } from "../../lib/cn";
import { formatAmountPlain, formatMoney } from "../../money/money";
import { RestartNowButton } from "../../shell/NoticesBanner";
import { VoidDialog } from "../../voids/VoidDialog";
import { formatDate, formatDateTime } from "../../lib/dates";
import {
  breakdownRows,
  countText,
  countTotal,
  daysBefore,
  denominations,
  differenceKind,
  figures,
  updateOffered,
  type CashUpForm,
} from "./rules";

const HISTORY_DAYS = 30;
const FULL_DATE = /^\d{4}-\d{2}-\d{2}$/;

const emptyForm = (day: CashUp): CashUpForm => ({ float: formatAmountPlain(day.opening_float_pesewas), cash: "", momo: "", note: "" });

export default function CashUpScreen() {
  const { user } = useAuth();
  const role: Role = user?.role ?? "cashier";
  const staff = role !== "cashier";
  const locked = useLocked();
  const stillHere = useStillHere();

  const todays = useServerData(todaysCashUpQuery());
  const today = todays.data?.business_date ?? null;
  const [chosen, setChosen] = useState<string | null>(null);
  const date = chosen ?? today;
  const other = useServerData({ ...cashUpQuery(chosen ?? ""), enabled: chosen !== null && chosen !== today });
  const current = chosen !== null && chosen !== today ? other : todays;

  const [day, setDay] = useState<CashUp | null>(null);
  const [form, setForm] = useState<CashUpForm>({ float: "", cash: "", momo: "", note: "" });
  const [formKey, setFormKey] = useState(0);
  const [balanced, setBalanced] = useState(false);
  const [offer, setOffer] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const closer = useServerWrite(closeDayWrite);
  const closing = closer.busy;
  const [reopening, setReopening] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const shownRef = useRef<CashUp | null>(null);
  useEffect(() => {
    shownRef.current = day;
  }, [day]);

  const fill = (next: CashUp) => {
    setDay(next);
    setForm(emptyForm(next));
    setFormKey((k) => k + 1);
    setBalanced(false);
    setOffer(null);
  };

  // Every answer for the chosen day: a new day fills the form; the same day
  // again only replaces its figures (and a float box still holding the old
  // float follows the new one).
  useEffect(() => {
    const next = current.data;
    if (!next || next.business_date !== date) return;
    const shown = shownRef.current;
    if (!shown || shown.business_date !== next.business_date) {
      fill(next);
      return;
    }
    if (shown === next) return;
    setDay(next);
    setForm((f) =>
      f.float === formatAmountPlain(shown.opening_float_pesewas) ? { ...f, float: formatAmountPlain(next.opening_float_pesewas) } : f,
    );
    if (next.status === "closed") setConfirming(false);
  }, [current.data, date]);

  const history = useServerData({
    ...cashUpsQuery(today ? { from: daysBefore(today, HISTORY_DAYS - 1), to: today } : {}),
    enabled: staff && today !== null,
  });

  const pick = (next: string) => {
    if (!staff || !FULL_DATE.test(next) || next === day?.business_date) return;
    setError(null);
    setChosen(next);
  };

  const f = day ? figures(day, form) : null;

  const refetchDay = () => void current.refetch();

  const startClose = () => {
    if (!f?.canClose) return;
    setConfirming(true);
    refetchDay();
  };

  const close = async () => {
    if (!day || !f || closing || locked || f.float === undefined || f.cash === undefined || f.momo === undefined) return;
    setError(null);
    const closedDate = day.business_date;
    try {
      const answer = await closer.run({
        date: closedDate,
        body: {
          opening_float_pesewas: f.float,
          counted_cash_pesewas: f.cash,
          counted_momo_pesewas: f.momo,
          note: form.note.trim(),
        },
      });
      if (!stillHere()) return;
      setConfirming(false);
      fill(answer);
      setBalanced(answer.variance_cash_pesewas === 0 && answer.variance_momo_pesewas === 0);
      toast.success("Cash-up closed");
      if (role === "owner" && closedDate === today) {
        getUpdateStatus()
          .then((s) => {
            if (updateOffered(s) && stillHere() && shownRef.current?.business_date === closedDate) setOffer(s.ready);
          })
          .catch(() => undefined);
      }
    } catch (err) {
      if (!stillHere()) return;
      setConfirming(false);
      setError(errorText(err, "Couldn't close the cash-up."));
      if (err instanceof ApiError && err.code === "note_required") refetchDay();
    }
  };

  const status = day?.status;
  return (
    <section data-screen="cashup" aria-labelledby="cashup-title" className="mx-auto grid max-w-6xl gap-4">
      <div className="flex flex-wrap items-center gap-3">
        <h1 id="cashup-title" className="font-sign text-2xl text-green-950">
          Cash-up
        </h1>
        {status ? <DayStatus status={status} /> : null}
        {balanced ? <Stamp className="text-base">Balanced</Stamp> : null}
      </div>
      {day?.status === "reopened" ? <p>Reopened by {day.reopened_by_name}. Close it again once the day is settled.</p> : null}
      <div className="flex flex-wrap items-end gap-4">
        <Field
          label="Date"
          type="date"
          className="w-48"
          min="2000-01-01"
          max={today ?? undefined}
          disabled={!staff}
          value={date ?? ""}
          onChange={(e) => pick(e.target.value)}
        />
      </div>
      {error ? <Notice kind="alert">{error}</Notice> : null}
      {current.isError && !day ? <Notice kind="alert">{errorText(current.error, "Couldn't load the cash-up.")}</Notice> : null}

      {offer ? <UpdateCard version={offer} onHide={() => setOffer(null)} /> : null}

      {!day || !f ? (
        current.isError ? null : (
          <div className="grid gap-3" aria-busy="true">
            <Skeleton className="h-40" />
            <Skeleton className="h-40" />
          </div>
        )
      ) : (
        <div className="grid gap-6 lg:grid-cols-[3fr_2fr]">
          {day.status === "closed" ? (
            <ClosedDay day={day} owner={role === "owner"} onReopen={() => setReopening(true)} />
          ) : (
            <OpenDay
              key={formKey}
              day={day}
              form={form}
              setForm={setForm}
              f={f}
              role={role}
              busy={closing || locked}
              onClose={startClose}
            />
          )}
          <Breakdown
            day={day}
            typedFloat={day.status === "closed" ? undefined : f.float}
            expectedCash={day.status === "closed" ? day.expected_cash_pesewas : f.expectedCash}
          />
        </div>
      )}

      {staff ? <History rows={history.data} error={history.error} shown={day?.business_date} onPick={pick} /> : null}

      {day && f ? (
        <Dialog open={confirming} onOpenChange={(open) => !closing && setConfirming(open)}>
          <DialogContent showClose={!closing}>
            <DialogHeader>
              <DialogTitle>Close {formatDate(day.business_date)}?</DialogTitle>
            </DialogHeader>
            <DialogBody>
              <p data-confirm="cash">
                Cash: counted {formatMoney(f.cash ?? 0)}, expected {formatMoney(f.expectedCash)}.
              </p>
              <p data-confirm="momo">
                MoMo: counted {formatMoney(f.momo ?? 0)}, expected {formatMoney(day.expected_momo_pesewas)}.
              </p>
              {f.noteRequired && form.note.trim() === "" ? (
                <Notice kind="alert">The figures changed since the page loaded. Cancel and add a note before closing.</Notice>
              ) : null}
              <p>Once closed, no sale or payment can be recorded for this day until the owner reopens it.</p>
            </DialogBody>
            <DialogFooter>
              <Button variant="outline" disabled={closing} onClick={() => setConfirming(false)}>
                Cancel
              </Button>
              <Button variant="sun" disabled={closing || locked || !f.canClose} onClick={() => void close()}>
                Close cash-up
              </Button>
            </DialogFooter>
          </DialogContent>
        </Dialog>
      ) : null}

      {day ? (
        <VoidDialog<CashUp>
          open={reopening}
          onOpenChange={setReopening}
          title={`Reopen ${formatDate(day.business_date)}`}
          message="Reopening lets sales and payments be recorded for this day again. The change is logged."
          submitLabel="Reopen"
          successText="Cash-up reopened"
          failureText="Couldn't reopen the cash-up."
          send={reopenDayWrite(day.business_date)}
          onDone={(answer) => {
            if (stillHere()) fill(answer);
          }}
        />
      ) : null}
    </section>
  );
}

function DayStatus({ status }: { status: CashUpStatus }) {
  if (status === "closed") return <span className="font-semibold text-green-600">Closed</span>;
  if (status === "reopened") return <span className="font-semibold text-low">Reopened</span>;
  return <span className="text-ink-soft">Not closed</span>;
}

export function Difference({ pesewas, empty = null }: { pesewas: number | null | undefined; empty?: ReactNode }) {
  if (pesewas === null || pesewas === undefined) return <>{empty}</>;
  const kind = differenceKind(pesewas);
  const text = kind === "balanced" ? "Balanced" : kind === "over" ? `Over ${formatMoney(pesewas)}` : `Short ${formatMoney(-pesewas)}`;
  return (
    <span
      data-slot="difference"
      data-kind={kind}
      className={cn("text-sm font-semibold", kind === "balanced" ? "text-green-600" : kind === "over" ? "text-low" : "text-stamp")}
    >
      {text}
    </span>
  );
}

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

function OpenDay({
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

function ClosedDay({ day, owner, onReopen }: { day: CashUp; owner: boolean; onReopen: () => void }) {
  return (
    <div className="grid content-start gap-3">
      <p>
        Closed by {day.closed_by_name}
        {day.closed_at && formatDateTime(day.closed_at) !== day.closed_at ? ` on ${formatDateTime(day.closed_at)}` : ""}
      </p>
      {(
        [
          ["Cash", day.counted_cash_pesewas, day.variance_cash_pesewas],
          ["MoMo", day.counted_momo_pesewas, day.variance_momo_pesewas],
        ] as const
      ).map(([label, counted, diff]) => (
        <p key={label} className="flex flex-wrap items-center gap-2">
          <span className="font-semibold">{label}</span>
          {counted === null ? "Not counted" : `Counted ${formatMoney(counted)}`}
          <Difference pesewas={diff} />
        </p>
      ))}
      {day.reference_float_pesewas !== null && day.reference_float_pesewas !== day.opening_float_pesewas ? (
        <p>Opening float changed from {formatMoney(day.reference_float_pesewas)}</p>
      ) : null}
      {day.variance_note ? (
        <p>
          <span className="font-semibold">Note</span> {day.variance_note}
        </p>
      ) : null}
      {owner ? (
        <Button variant="outline" className="justify-self-start" onClick={onReopen}>
          Reopen
        </Button>
      ) : null}
    </div>
  );
}

function Breakdown({ day, typedFloat, expectedCash }: { day: CashUp; typedFloat?: number; expectedCash: number }) {
  const cashOf = (term: (typeof breakdownRows)[number]["term"]) =>
    term === "opening_float" && typedFloat !== undefined ? typedFloat : day.terms.cash[term];
  const rows = breakdownRows.filter((r) => cashOf(r.term) !== 0 || day.terms.momo[r.term] !== 0 || day.terms.bank[r.term] !== 0);
  return (
    <section aria-labelledby="cashup-should" className="grid content-start gap-2">
      <h2 id="cashup-should" className="font-sign text-xl text-green-950">
        What should be there
      </h2>
      <Table aria-label="Cash-up breakdown">
        <TableHeader>
          <TableRow>
            <TableHead>From</TableHead>
            <TableHead className="text-right">Cash</TableHead>
            <TableHead className="text-right">MoMo</TableHead>
            <TableHead className="text-right">Bank</TableHead>
          </TableRow>
        </TableHeader>
        <TableBody>
          {rows.map((r) => (
            <TableRow key={r.term}>
              <TableCell>{r.label}</TableCell>
              <TableCell className="text-right">
                <Money pesewas={cashOf(r.term)} size="sm" />
              </TableCell>
              <TableCell className="text-right">
                <Money pesewas={day.terms.momo[r.term]} size="sm" />
              </TableCell>
              <TableCell className="text-right">
                <Money pesewas={day.terms.bank[r.term]} size="sm" />
              </TableCell>
            </TableRow>
          ))}
          <TableRow data-expected className="font-semibold">
            <TableCell>Expected</TableCell>
            <TableCell className="text-right">
              <Money pesewas={expectedCash} size="sm" />
            </TableCell>
            <TableCell className="text-right">
              <Money pesewas={day.expected_momo_pesewas} size="sm" />
            </TableCell>
            <TableCell className="text-right">
              <Money pesewas={day.expected_bank_pesewas} size="sm" />
            </TableCell>
          </TableRow>
        </TableBody>
      </Table>
    </section>
  );
}

function History({
  rows,
  error,
  shown,
  onPick,
}: {
  rows: CashUpSummary[] | undefined;
  error: Error | null;
  shown: string | undefined;
  onPick: (date: string) => void;
}) {
  return (
    <section aria-labelledby="cashup-history" className="grid gap-2">
      <h2 id="cashup-history" className="font-sign text-xl text-green-950">
        History
      </h2>
      {error ? <Notice kind="alert">{errorText(error, "Couldn't load the history.")}</Notice> : null}
      {rows && rows.length === 0 ? <p className="text-ink-soft">No cash-ups in the last {HISTORY_DAYS} days.</p> : null}
      {rows && rows.length > 0 ? (
        <Table aria-label="Cash-up history">
          <TableHeader>
            <TableRow>
              <TableHead>Date</TableHead>
              <TableHead>Status</TableHead>
              <TableHead>Cash variance</TableHead>
              <TableHead>MoMo variance</TableHead>
            </TableRow>
          </TableHeader>
          <TableBody>
            {rows.map((r) => (
              <TableRow
                key={r.business_date}
                aria-current={r.business_date === shown ? "date" : undefined}
                className={cn(r.business_date === shown && "bg-green-100")}
              >
                <TableCell>
                  <Button variant="link" className="h-auto px-0 font-semibold" onClick={() => onPick(r.business_date)}>
                    {formatDate(r.business_date)}
                  </Button>
                </TableCell>
                <TableCell>
                  <DayStatus status={r.status} />
                </TableCell>
                <TableCell>
                  <Difference pesewas={r.variance_cash_pesewas} empty="Not counted" />
                </TableCell>
                <TableCell>
                  <Difference pesewas={r.variance_momo_pesewas} empty="Not counted" />
                </TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
      ) : null}
    </section>
  );
}

function UpdateCard({ version, onHide }: { version: string; onHide: () => void }) {
  return (
    <Card size="sm" role="region" aria-label="Update ready">
      <CardHeader>
        <CardTitle>Tavro {version} is ready to install</CardTitle>
        <CardDescription>
          The day is closed, so this is a good time. Tavro restarts, installs it and opens again on its own.
        </CardDescription>
      </CardHeader>
      <CardContent className="flex flex-wrap gap-2">
        <RestartNowButton />
        <Button size="sm" variant="outline" onClick={onHide}>
          Not now
        </Button>
      </CardContent>
    </Card>
  );
}
