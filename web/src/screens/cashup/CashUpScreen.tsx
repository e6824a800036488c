// The day's cash-up: count the drawer and the MoMo, see the differences
// from what the server expects, explain them, and close the day; the owner
// reopens a closed one, and owners and managers look back over 30 days.
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { cashUpQuery, cashUpsQuery, closeDayWrite, reopenDayWrite, todaysCashUpQuery } from "../../api/cashup";
import { useLocked, useServerData, useStillHere } from "../../api/data";
import { ApiError, errorText } from "../../api/errors";
import { getUpdateStatus } from "../../api/system";
import type { CashUp, Role } from "../../api/types";
import { useServerWrite } from "../../api/write";
import { useAuth } from "../../auth/AuthProvider";
import { Notice, Skeleton, Stamp } from "../../components/display";
import { Field } from "../../components/form";
import { formatAmountPlain } from "../../money/money";
import { VoidDialog } from "../../voids/VoidDialog";
import { formatDate } from "../../lib/dates";
import { daysBefore, figures, updateOffered, type CashUpForm } from "./rules";
import { OpenDay } from "./OpenDay";
import { Breakdown, ClosedDay } from "./ClosedDay";
import { HISTORY_DAYS, History } from "./History";
import { CloseDialog, UpdateCard } from "./CloseDialog";
import { DayStatus } from "./DayMarks";

export const FULL_DATE = /^\d{4}-\d{2}-\d{2}$/;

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
        <CloseDialog
          open={confirming}
          onOpenChange={setConfirming}
          day={day}
          f={f}
          note={form.note}
          closing={closing}
          locked={locked}
          onConfirm={() => void close()}
        />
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
