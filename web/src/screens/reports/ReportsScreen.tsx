// The six reports on tabs: sales (four views from one answer), profit,
// stock, debtors, creditors, and voids and adjustments; each also as a CSV
// download. The screen only reads.
import { useState, type ReactNode } from "react";
import { Download } from "lucide-react";
import { useServerData } from "../../api/data";
import { errorText } from "../../api/errors";
import {
  creditorsCSVURL,
  creditorsQuery,
  debtorsCSVURL,
  debtorsQuery,
  profitReportCSVURL,
  profitReportQuery,
  salesReportCSVURL,
  salesReportQuery,
  stockReportCSVURL,
  stockReportQuery,
  voidsCSVURL,
  voidsQuery,
  type SalesView,
} from "../../api/reports";
import { buttonClass, Button } from "../../components/button";
import { ChoiceChips, Tabs, TabsList, TabsTrigger } from "../../components/choice";
import { Notice, Skeleton } from "../../components/display";
import { Field } from "../../components/form";
import { today, type DayRange } from "../../lib/dates";
import { quickRange, quickRangeMatching, quickRanges, rangeProblem } from "./rules";
import { CounterpartyTable, ProfitLines, SalesTab, StockTable, VoidsTable } from "./views";

type Tab = "sales" | "profit" | "stock" | "debtors" | "creditors" | "voids";
const tabs: { value: Tab; label: string }[] = [
  { value: "sales", label: "Sales" },
  { value: "profit", label: "Profit" },
  { value: "stock", label: "Stock" },
  { value: "debtors", label: "Debtors" },
  { value: "creditors", label: "Creditors" },
  { value: "voids", label: "Voids & adjustments" },
];
const dated = (t: Tab) => t === "sales" || t === "profit" || t === "voids";

export default function ReportsScreen() {
  const [tab, setTab] = useState<Tab>("sales");
  const [view, setView] = useState<SalesView>("day");
  const [range, setRange] = useState<DayRange>(() => today(new Date()));
  const problem = dated(tab) ? rangeProblem(range) : null;
  const ok = problem === null;

  const sales = useServerData({ ...salesReportQuery(range), enabled: tab === "sales" && ok });
  const profit = useServerData({ ...profitReportQuery(range), enabled: tab === "profit" && ok });
  const stock = useServerData({ ...stockReportQuery(), enabled: tab === "stock" });
  const debtors = useServerData({ ...debtorsQuery(), enabled: tab === "debtors" });
  const creditors = useServerData({ ...creditorsQuery(), enabled: tab === "creditors" });
  const voids = useServerData({ ...voidsQuery(range), enabled: tab === "voids" && ok });
  const current = { sales, profit, stock, debtors, creditors, voids }[tab];

  const csv = {
    sales: () => salesReportCSVURL(range, view),
    profit: () => profitReportCSVURL(range),
    stock: () => stockReportCSVURL(false),
    debtors: () => debtorsCSVURL(),
    creditors: () => creditorsCSVURL(),
    voids: () => voidsCSVURL(range),
  }[tab]();

  let body: ReactNode = null;
  if (current.error) body = null;
  else if (!ok) body = null;
  else if (tab === "sales" && sales.data) body = <SalesTab report={sales.data} view={view} />;
  else if (tab === "profit" && profit.data) body = <ProfitLines report={profit.data} />;
  else if (tab === "stock" && stock.data) body = <StockTable report={stock.data} />;
  else if (tab === "debtors" && debtors.data) body = <CounterpartyTable rows={debtors.data} owed="you" />;
  else if (tab === "creditors" && creditors.data) body = <CounterpartyTable rows={creditors.data} owed="them" />;
  else if (tab === "voids" && voids.data) body = <VoidsTable rows={voids.data} />;
  else {
    body = (
      <div className="grid gap-2">
        <span role="status" className="sr-only">
          Loading…
        </span>
        {[0, 1, 2, 3].map((i) => (
          <Skeleton key={i} className="h-10" />
        ))}
      </div>
    );
  }

  return (
    <section aria-labelledby="reports-title" className="mx-auto grid max-w-6xl gap-5">
      <h1 id="reports-title" className="font-sign text-2xl text-green-950">
        Reports
      </h1>
      <Tabs value={tab} onValueChange={(v) => setTab(v as Tab)}>
        <TabsList className="flex-wrap justify-self-start">
          {tabs.map((t) => (
            <TabsTrigger key={t.value} value={t.value}>
              {t.label}
            </TabsTrigger>
          ))}
        </TabsList>
      </Tabs>
      {dated(tab) ? (
        <div className="flex flex-wrap items-end gap-3">
          <Field
            label="From"
            type="date"
            value={range.from}
            max={range.to || undefined}
            onChange={(e) => setRange({ ...range, from: e.target.value })}
          />
          <Field
            label="To"
            type="date"
            value={range.to}
            min={range.from || undefined}
            onChange={(e) => setRange({ ...range, to: e.target.value })}
          />
          <ChoiceChips
            label="Quick ranges"
            options={quickRanges}
            value={quickRangeMatching(range, new Date())}
            onChange={(q) => q !== "" && setRange(quickRange(q, new Date()))}
          />
        </div>
      ) : null}
      <div className="flex flex-wrap items-center justify-between gap-3">
        {tab === "sales" ? (
          <Tabs value={view} onValueChange={(v) => setView(v as SalesView)}>
            <TabsList variant="line">
              <TabsTrigger value="day">Day</TabsTrigger>
              <TabsTrigger value="product">Product</TabsTrigger>
              <TabsTrigger value="cashier">Cashier</TabsTrigger>
              <TabsTrigger value="method">Method</TabsTrigger>
            </TabsList>
          </Tabs>
        ) : (
          <span />
        )}
        {ok ? (
          <a href={csv} download className={buttonClass("outline")}>
            <Download className="size-4" aria-hidden />
            Download CSV
          </a>
        ) : (
          <Button variant="outline" disabled>
            <Download className="size-4" aria-hidden />
            Download CSV
          </Button>
        )}
      </div>
      {current.error && ok ? <Notice kind="alert">{errorText(current.error, "Couldn't load the report.")}</Notice> : null}
      {problem?.message ? <Notice kind="alert">{problem.message}</Notice> : null}
      {body}
    </section>
  );
}
