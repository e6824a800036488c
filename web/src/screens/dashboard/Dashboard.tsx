// The signed-in home: a greeting, the way to the till and what needs a look
// today. Owners and managers see today's sales, the month's profit and the
// things to check; cashiers see only whether today's cash-up is done. It
// only reads.
import type { ReactNode } from "react";
import { Link } from "react-router";
import { ChevronRight, ShoppingCart } from "lucide-react";
import { cashUpQuery } from "../../api/cashup";
import { useServerData } from "../../api/data";
import { errorText } from "../../api/errors";
import { dashboardQuery, profitReportQuery } from "../../api/reports";
import { stockQuery } from "../../api/stock";
import type { CashUpStatus, Dashboard as DashboardAnswer, StockRow } from "../../api/types";
import { useAuth } from "../../auth/AuthProvider";
import { buttonClass } from "../../components/button";
import { Card, Money, Notice, PaymentMark, Skeleton, StatusMark } from "../../components/display";
import { cn } from "../../lib/cn";
import { formatDate, localDate, monthSoFar } from "../../lib/dates";
import { METHODS, moreThanShown, plural, todaysTotal, varianceNote } from "./rules";

const LOW_ROWS = 5;

export default function Dashboard() {
  const { user } = useAuth();
  const staff = user?.role === "owner" || user?.role === "manager";
  return (
    <section aria-labelledby="dashboard-title" className="mx-auto grid max-w-5xl gap-5">
      <div className="flex flex-wrap items-end justify-between gap-3">
        <div>
          <h1 id="dashboard-title" className="font-sign text-2xl text-green-950">
            Welcome, {user?.name}
          </h1>
          <p className="text-ink-soft">{formatDate(new Date())}</p>
        </div>
        <Link to="/pos" className={buttonClass("sun", "xl", "max-sm:w-full")}>
          <ShoppingCart className="size-5" aria-hidden />
          Start selling
        </Link>
      </div>
      {staff ? <StaffView /> : <CashierView />}
    </section>
  );
}

function StaffView() {
  const dash = useServerData(dashboardQuery());
  const profit = useServerData(profitReportQuery(monthSoFar(new Date())));
  const low = useServerData(stockQuery({ low_only: true }));

  if (dash.error) return <Notice kind="alert">{errorText(dash.error, "Couldn't load the dashboard.")}</Notice>;
  if (!dash.data) {
    return (
      <div className="grid gap-4 md:grid-cols-2">
        <span role="status" className="sr-only">
          Loading today's figures
        </span>
        <Skeleton className="h-56" />
        <Skeleton className="h-56" />
      </div>
    );
  }
  const d = dash.data;
  return (
    <div className="grid items-start gap-4 md:grid-cols-2">
      <Card className="grid gap-5 p-5">
        <section aria-labelledby="dash-today">
          <h2 id="dash-today" className="sr-only">
            Today's sales
          </h2>
          <Today d={d} />
        </section>
        <section aria-labelledby="dash-month" className="border-t border-green-900/10 pt-4">
          <h2 id="dash-month" className="sr-only">
            This month
          </h2>
          {profit.error ? (
            <p>Couldn't load this month's profit. Reports has the full figures.</p>
          ) : profit.data ? (
            <>
              <p>
                This month's profit so far: <Money pesewas={profit.data.gross_profit_pesewas} />
              </p>
              <p className="text-sm text-ink-soft">What you sold, minus what those goods cost you. Expenses are not taken off.</p>
            </>
          ) : (
            <>
              <span role="status" className="sr-only">
                Loading this month's profit
              </span>
              <Skeleton className="h-6 w-2/3" />
            </>
          )}
        </section>
      </Card>
      <section aria-labelledby="dash-check" className="grid gap-2">
        <h2 id="dash-check" className="text-lg font-semibold text-green-950">
          To check
        </h2>
        <CashUpRow status={d.cash_up_status} loading={false} failed={false} variance={d.cash_up_variance_cash} />
        <CheckRow
          to="/customers"
          label={d.debtors_count > 0 ? "Customers owe you" : "Nobody owes you"}
          note={d.debtors_count > 0 ? plural(d.debtors_count, "person", "people") : "No unpaid credit"}
          value={d.debtors_count > 0 ? <Money pesewas={d.debtors_total_pesewas} /> : null}
        />
        <div className="grid gap-1">
          <CheckRow
            to="/stock?low=1"
            label={d.low_stock_count > 0 ? <StatusMark status="low" label="Low stock" /> : <StatusMark status="ok" label="No low stock" />}
            note={
              d.low_stock_count > 0 ? plural(d.low_stock_count, "item", "items") + " to reorder" : "Everything is above its reorder level"
            }
          />
          {d.low_stock_count > 0 ? <LowList count={d.low_stock_count} rows={low.data?.rows} failed={!!low.error} /> : null}
        </div>
      </section>
    </div>
  );
}

function Today({ d }: { d: DashboardAnswer }) {
  if (d.sales_count === 0) return <p>No sales yet today.</p>;
  return (
    <>
      <p className="text-lg">
        Today you sold <Money pesewas={todaysTotal(d)} size="lg" /> in {plural(d.sales_count, "sale", "sales")}.
      </p>
      <ul aria-label="Today's sales by payment" className="mt-3 grid gap-2">
        {METHODS.map((m) => {
          const amount = d.sales_by_method[m] ?? 0;
          return (
            <li key={m} data-method={m} className={cn("flex items-center justify-between", amount === 0 && "text-ink-soft")}>
              <PaymentMark method={m} />
              <Money pesewas={amount} />
            </li>
          );
        })}
      </ul>
    </>
  );
}

function LowList({ count, rows: all, failed }: { count: number; rows?: StockRow[]; failed: boolean }) {
  if (failed) return <p className="px-3 text-sm">Couldn't load the list. Open Stock to see it.</p>;
  if (!all) {
    return (
      <div className="grid gap-1 px-3">
        <span role="status" className="sr-only">
          Loading
        </span>
        <Skeleton className="h-4" />
        <Skeleton className="h-4" />
      </div>
    );
  }
  const rows = all.slice(0, LOW_ROWS);
  const more = moreThanShown(count, rows.length);
  return (
    <ul aria-label="Low stock items" className="grid gap-1 px-3 text-sm">
      {rows.map((r) => (
        <li key={r.variant_id} title={[r.product_name, r.variant_name].join(" ")} className="flex justify-between gap-2">
          <span className="truncate">
            {r.product_name} <span className="text-ink-soft">{r.variant_name}</span>
          </span>
          {r.on_hand_milli <= 0 ? <strong className="text-stamp">Out</strong> : <span>{r.on_hand_display} left</span>}
        </li>
      ))}
      {more > 0 ? <li className="text-ink-soft">and {more} more</li> : null}
    </ul>
  );
}

function CashierView() {
  // Today as the browser's clock has it, as every other day on the screen.
  const cashup = useServerData(cashUpQuery(localDate(new Date())));
  return (
    <section aria-labelledby="dash-cashier" className="grid max-w-xl gap-2">
      <h2 id="dash-cashier" className="text-lg font-semibold text-green-950">
        Today
      </h2>
      <CashUpRow status={cashup.data?.status ?? null} loading={cashup.isPending && !cashup.error} failed={!!cashup.error} variance={null} />
      {cashup.error ? <Notice kind="alert">Couldn't load today's cash-up status.</Notice> : null}
    </section>
  );
}

function CashUpRow({
  status,
  loading,
  failed,
  variance,
}: {
  status: CashUpStatus | null;
  loading: boolean;
  failed: boolean;
  variance: number | null;
}) {
  let value: ReactNode;
  if (status === null) value = failed ? "Not known" : loading ? "Checking" : "Not known";
  else if (status === "closed") value = <StatusMark status="ok" label="Closed" />;
  else if (status === "reopened") value = <StatusMark status="low" label="Reopened" />;
  else value = <span className="font-semibold text-ink-soft">Not closed</span>;
  const off = status === null ? null : varianceNote(status, variance);
  return (
    <CheckRow
      to="/cashup"
      label="Cash-up"
      note="Count the drawer and close the day"
      value={
        <span className="grid justify-items-end">
          {value}
          {off ? (
            <span className="text-sm text-stamp">
              <Money pesewas={off.pesewas} size="sm" /> {off.word}
            </span>
          ) : null}
        </span>
      }
    />
  );
}

function CheckRow({ to, label, note, value }: { to: string; label: ReactNode; note: string; value?: ReactNode }) {
  return (
    <Link
      to={to}
      className="flex items-center gap-3 rounded-[var(--radius)] border border-green-900/15 bg-paper-light px-3 py-3 hover:bg-green-50 focus-visible:outline-2 focus-visible:outline-green-700"
    >
      <span className="grid flex-1 gap-0.5">
        <span className="font-semibold">{label}</span>
        <span className="text-sm text-ink-soft">{note}</span>
      </span>
      {value ? <span>{value}</span> : null}
      <ChevronRight className="size-4 text-ink-soft" aria-hidden />
    </Link>
  );
}
