// The bodies of the report tabs.
import type { ReactNode } from "react";
import { ChartColumn } from "lucide-react";
import type { Customer, ProfitReport, SalesReport, StockReport, Supplier, VoidRow } from "../../api/types";
import type { SalesView } from "../../api/reports";
import { EmptyState, Money, PaymentMark, StatusMark, type PaymentMethod } from "../../components/display";
import { Table, TableBody, TableCell, TableFooter, TableHeadings, TableRow, numeric } from "../../components/table";
import { cn } from "../../lib/cn";
import { formatQuantity } from "../../money/money";
import { barHeights, kindWord, methodShares, productLabel } from "./rules";
import { formatDate, formatDateTime } from "../../lib/dates";

// A row's local date (YYYY-MM-DD) and time (HH:MM) written as every other
// moment on the screen.
function clockText(date: string, time: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  const t = /^(\d{2}):(\d{2})$/.exec(time);
  if (!m || !t) return `${date} ${time}`.trim();
  return formatDateTime(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(t[1]), Number(t[2])));
}

function NoRows({ title, children }: { title: string; children: ReactNode }) {
  return (
    <EmptyState icon={<ChartColumn className="size-6" aria-hidden />} title={title}>
      {children}
    </EmptyState>
  );
}

const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0);
const marked = new Set(["cash", "momo", "bank", "credit"]);
const methodColour: Record<string, string> = { cash: "bg-green-600", momo: "bg-green-950", bank: "bg-bank", credit: "bg-credit" };

function Num({ children }: { children: ReactNode }) {
  return <TableCell className="text-right tabular-nums">{children}</TableCell>;
}

export function SalesTab({ report, view }: { report: SalesReport; view: SalesView }) {
  const count = sum(report.by_day.map((d) => d.sales));
  const rows = { day: report.by_day, product: report.by_product, cashier: report.by_cashier, method: report.by_method }[view];
  return (
    <div className="grid gap-4">
      <p className="text-lg">
        In this period you sold <Money pesewas={report.revenue_pesewas} /> in {count} {count === 1 ? "sale" : "sales"}.
      </p>
      {rows.length === 0 ? (
        <NoRows title="No sales in this period">
          Pick other dates, or come back after the next sale. Sales that are voided are not counted.
        </NoRows>
      ) : view === "day" ? (
        <ByDay report={report} />
      ) : view === "product" ? (
        <ByProduct report={report} />
      ) : view === "cashier" ? (
        <ByCashier report={report} />
      ) : (
        <ByMethod report={report} />
      )}
    </div>
  );
}

function ByDay({ report }: { report: SalesReport }) {
  const days = report.by_day;
  return (
    <>
      <BarChart values={days.map((d) => d.revenue_pesewas)} dates={days.map((d) => d.date)} />
      <Table aria-label="Sales by day">
        <TableHeadings
          columns={["Date", numeric("Sales"), numeric("Revenue"), numeric("Cost of goods"), numeric("Profit before expenses")]}
        />
        <TableBody>
          {days.map((d) => (
            <TableRow key={d.date}>
              <TableCell className="whitespace-nowrap">{formatDate(d.date)}</TableCell>
              <Num>{d.sales}</Num>
              <Num>
                <Money pesewas={d.revenue_pesewas} />
              </Num>
              <Num>
                <Money pesewas={d.cogs_pesewas} />
              </Num>
              <Num>
                <Money pesewas={d.gross_profit_pesewas} />
              </Num>
            </TableRow>
          ))}
        </TableBody>
        <TableFooter>
          <TableRow>
            <TableCell>Total</TableCell>
            <Num>{sum(days.map((d) => d.sales))}</Num>
            <Num>
              <Money pesewas={sum(days.map((d) => d.revenue_pesewas))} />
            </Num>
            <Num>
              <Money pesewas={sum(days.map((d) => d.cogs_pesewas))} />
            </Num>
            <Num>
              <Money pesewas={sum(days.map((d) => d.gross_profit_pesewas))} />
            </Num>
          </TableRow>
        </TableFooter>
      </Table>
    </>
  );
}

function BarChart({ values, dates }: { values: number[]; dates: string[] }) {
  const heights = barHeights(values);
  const few = values.length <= 6;
  return (
    <div
      role="img"
      tabIndex={0}
      aria-label={`Revenue for each of ${values.length} days. The table below has the figures.`}
      className="overflow-x-auto rounded-[var(--radius)] border border-green-900/15 bg-paper-light p-3"
    >
      <p className="mb-2 font-semibold" aria-hidden>
        Revenue each day
      </p>
      <div className="flex items-end gap-2" aria-hidden>
        {values.map((v, i) => {
          const [y, m, d] = dates[i].split("-").map(Number);
          const day = new Date(y, m - 1, d).toLocaleDateString(undefined, { day: "numeric", month: "short" });
          return (
            <div key={dates[i]} className={cn("grid shrink-0 justify-items-center gap-1", few ? "w-[4.5rem]" : "w-[2.5rem]")}>
              {few ? <Money pesewas={v} size="sm" /> : null}
              <div className="flex h-40 w-full items-end">
                <div
                  data-slot="bar"
                  className="w-full rounded-t bg-green-700"
                  style={heights[i] === null ? { height: "4px" } : { height: `${heights[i]}%` }}
                />
              </div>
              <span className="text-xs text-ink-soft">{day}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

function ByProduct({ report }: { report: SalesReport }) {
  const rows = report.by_product;
  return (
    <Table aria-label="Sales by product">
      <TableHeadings columns={["Product", numeric("Quantity"), numeric("Sales"), numeric("Cost of goods")]} />
      <TableBody>
        {rows.map((r) => (
          <TableRow key={r.variant_id}>
            <TableCell>{productLabel(r.label)}</TableCell>
            <Num>{formatQuantity(r.base_qty_milli)}</Num>
            <Num>
              <Money pesewas={r.line_total_pesewas} />
            </Num>
            <Num>
              <Money pesewas={r.cogs_pesewas} />
            </Num>
          </TableRow>
        ))}
      </TableBody>
      <TableFooter>
        <TableRow>
          <TableCell colSpan={2}>Total of items</TableCell>
          <Num>
            <Money pesewas={sum(rows.map((r) => r.line_total_pesewas))} />
          </Num>
          <Num>
            <Money pesewas={sum(rows.map((r) => r.cogs_pesewas))} />
          </Num>
        </TableRow>
        <TableRow>
          <TableCell colSpan={2}>Discounts on the whole sale</TableCell>
          <Num>
            <Money pesewas={-report.cart_discounts_pesewas} />
          </Num>
          <TableCell />
        </TableRow>
        <TableRow>
          <TableCell colSpan={2}>Revenue</TableCell>
          <Num>
            <Money pesewas={report.revenue_pesewas} />
          </Num>
          <TableCell />
        </TableRow>
      </TableFooter>
    </Table>
  );
}

function ByCashier({ report }: { report: SalesReport }) {
  const rows = report.by_cashier;
  return (
    <Table aria-label="Sales by cashier">
      <TableHeadings columns={["Cashier", numeric("Sales"), numeric("Revenue")]} />
      <TableBody>
        {rows.map((r) => (
          <TableRow key={r.cashier_id}>
            <TableCell>{r.name}</TableCell>
            <Num>{r.sales}</Num>
            <Num>
              <Money pesewas={r.revenue_pesewas} />
            </Num>
          </TableRow>
        ))}
      </TableBody>
      <TableFooter>
        <TableRow>
          <TableCell>Total</TableCell>
          <Num>{sum(rows.map((r) => r.sales))}</Num>
          <Num>
            <Money pesewas={sum(rows.map((r) => r.revenue_pesewas))} />
          </Num>
        </TableRow>
      </TableFooter>
    </Table>
  );
}

function ByMethod({ report }: { report: SalesReport }) {
  const rows = report.by_method;
  const shares = methodShares(rows);
  return (
    <>
      {shares.segments.length > 0 ? (
        <section aria-label="How sales were settled" className="grid gap-2">
          <h2 className="font-semibold">How sales were settled</h2>
          <div className="flex h-6 overflow-hidden rounded-full" aria-hidden>
            {shares.segments.map((s, i) => (
              <div key={i} className={methodColour[s.method] ?? "bg-ink-soft"} style={{ width: `${s.share * 100}%` }} />
            ))}
          </div>
          {shares.refunds ? (
            <p className="text-sm text-ink-soft">The bar leaves out refunds, so the total below can be smaller than the whole bar.</p>
          ) : null}
        </section>
      ) : null}
      <Table aria-label="Sales by payment method">
        <TableHeadings columns={["Method", numeric("Amount")]} />
        <TableBody>
          {rows.map((r, i) => (
            <TableRow key={i}>
              <TableCell>{marked.has(r.method) ? <PaymentMark method={r.method as PaymentMethod} /> : r.method}</TableCell>
              <Num>
                <Money pesewas={r.amount_pesewas} />
              </Num>
            </TableRow>
          ))}
        </TableBody>
        <TableFooter>
          <TableRow>
            <TableCell>Total</TableCell>
            <Num>
              <Money pesewas={sum(rows.map((r) => r.amount_pesewas))} />
            </Num>
          </TableRow>
        </TableFooter>
      </Table>
    </>
  );
}

export function ProfitLines({ report }: { report: ProfitReport }) {
  const line = (label: ReactNode, pesewas: number, extra?: string) => (
    <li className={cn("flex justify-between gap-4 py-1.5", extra)}>
      <span>{label}</span>
      <Money pesewas={pesewas} />
    </li>
  );
  return (
    <ul aria-label="Profit" className="grid max-w-xl">
      {line("Revenue", report.revenue_pesewas)}
      {line("Cost of goods", -report.cogs_pesewas)}
      {line("Profit before expenses", report.gross_profit_pesewas, "border-t border-green-900/15 font-semibold")}
      {line("Expenses", -report.expenses_pesewas)}
      {report.expenses_by_category.map((c) => (
        <li key={c.category_id} className="flex justify-between gap-4 py-1 pl-5 text-sm text-ink-soft">
          <span>{c.name}</span>
          <Money pesewas={c.amount_pesewas} size="sm" />
        </li>
      ))}
      {line("Net profit", report.net_profit_pesewas, "border-t-2 border-green-900 font-semibold")}
      {line(
        <>
          Owner's drawings <span className="text-sm text-ink-soft">not counted against profit</span>
        </>,
        report.drawings_pesewas,
      )}
    </ul>
  );
}

export function StockTable({ report }: { report: StockReport }) {
  if (report.rows.length === 0) {
    return <NoRows title="No stock items">Add products and receive stock, and what is on the shelves will be valued here.</NoRows>;
  }
  return (
    <Table aria-label="Stock">
      <TableHeadings columns={["Item", "On hand", numeric("Value at price")]} />
      <TableBody>
        {report.rows.map((r) => (
          <TableRow key={r.variant_id}>
            <TableCell>
              {r.product_name}
              {r.variant_name ? ` (${r.variant_name})` : ""} {r.low ? <StatusMark status="low" label="Low stock" /> : null}
            </TableCell>
            <TableCell>{r.on_hand_display}</TableCell>
            <Num>
              <Money pesewas={r.value_at_price_pesewas} />
            </Num>
          </TableRow>
        ))}
      </TableBody>
      <TableFooter>
        <TableRow>
          <TableCell colSpan={2}>Total</TableCell>
          <Num>
            <Money pesewas={report.totals.value_at_price_pesewas} />
          </Num>
        </TableRow>
      </TableFooter>
    </Table>
  );
}

export function CounterpartyTable({ rows, owed }: { rows: (Customer | Supplier)[]; owed: "you" | "them" }) {
  if (rows.length === 0) {
    return owed === "you" ? (
      <NoRows title="Nobody owes you">Nobody owes the shop anything.</NoRows>
    ) : (
      <NoRows title="You owe no supplier">The shop owes no supplier anything.</NoRows>
    );
  }
  const heading = owed === "you" ? "Owes you" : "You owe";
  return (
    <Table aria-label={heading}>
      <TableHeadings columns={["Name", "Phone", numeric(heading)]} />
      <TableBody>
        {rows.map((r) => (
          <TableRow key={r.id}>
            <TableCell>{r.name}</TableCell>
            <TableCell>{r.phone}</TableCell>
            <Num>
              <Money pesewas={r.balance_pesewas} />
            </Num>
          </TableRow>
        ))}
      </TableBody>
      <TableFooter>
        <TableRow>
          <TableCell colSpan={2}>Total</TableCell>
          <Num>
            <Money pesewas={sum(rows.map((r) => r.balance_pesewas))} />
          </Num>
        </TableRow>
      </TableFooter>
    </Table>
  );
}

export function VoidsTable({ rows }: { rows: VoidRow[] }) {
  if (rows.length === 0) return <NoRows title="No voids or adjustments">Nothing was voided or adjusted in this period.</NoRows>;
  return (
    <Table aria-label="Voids and adjustments">
      <TableHeadings columns={["When", "What", "Ref", "By", "Reason", numeric("Amount or quantity"), "Detail"]} />
      <TableBody>
        {rows.map((r, i) => (
          <TableRow key={i}>
            <TableCell>{clockText(r.date, r.time)}</TableCell>
            <TableCell>{kindWord(r.kind)}</TableCell>
            <TableCell>{r.ref}</TableCell>
            <TableCell>{r.user_name}</TableCell>
            <TableCell>{r.reason}</TableCell>
            <Num>
              {r.amount_pesewas !== null ? (
                <Money pesewas={r.amount_pesewas} />
              ) : r.qty_milli !== null ? (
                formatQuantity(r.qty_milli)
              ) : (
                "None"
              )}
            </Num>
            <TableCell>{r.detail}</TableCell>
          </TableRow>
        ))}
      </TableBody>
    </Table>
  );
}
