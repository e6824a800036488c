// The day's sales: a list by date (and cashier) for owners and managers, a
// cashier's own sales of today, one sale in a side panel with its receipt
// and, for those allowed, its void.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Link } from "react-router";
import { Receipt } from "lucide-react";
import { toast } from "sonner";
import { useLocked, useServerData, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { printSale, saleQuery, salesQuery, voidSaleWrite } from "../../api/sales";
import type { Role, Sale, SaleSummary } from "../../api/types";
import { useAuth } from "../../auth/AuthProvider";
import { Button } from "../../components/button";
import { ChoiceChips } from "../../components/choice";
import { EmptyState, Money, Notice, PaymentMark, Skeleton, StatusMark } from "../../components/display";
import { Sheet, SheetContent, SheetDescription, SheetHeader, SheetTitle } from "../../components/dialog";
import { Field, Label } from "../../components/form";
import { Table, TableBody, TableCell, TableHeadings, TableRow, numeric } from "../../components/table";
import { cn } from "../../lib/cn";
import { formatMoney, formatQuantity } from "../../money/money";
import { ReceiptDialog, usePrinterConfigured } from "../../receipts/ReceiptDialog";
import { reactivatedText } from "../../voids/reactivated";
import { VoidDialog } from "../../voids/VoidDialog";
import { labelText, localDate, mayVoid, refundSummary, timeOf } from "./rules";
import { formatDateTime } from "../../lib/dates";

const ALL = "";

export default function SalesScreen() {
  const { user } = useAuth();
  const role: Role = user?.role ?? "cashier";
  const staff = role !== "cashier";
  const today = localDate();
  const [date, setDate] = useState(today);
  const [cashier, setCashier] = useState(ALL);
  const [openId, setOpenId] = useState<string | null>(null);

  const list = useServerData(salesQuery(staff ? { date } : {}));
  const sales = list.data;

  const cashiers = useMemo(() => {
    const seen = new Map<string, string>();
    for (const s of sales ?? []) seen.set(s.cashier_id, s.cashier_name);
    return [...seen].map(([id, name]) => ({ id, name })).sort((a, b) => a.name.localeCompare(b.name));
  }, [sales]);
  const shown = (sales ?? []).filter((s) => cashier === ALL || s.cashier_id === cashier);

  const pickDate = (next: string) => {
    if (next === "" || next === date) return;
    setDate(next);
    setCashier(ALL);
  };
  const yesterday = localDate(-1);
  const quick = date === today ? "today" : date === yesterday ? "yesterday" : ("" as const);

  return (
    <section data-screen="sales" aria-labelledby="sales-title" className="mx-auto grid max-w-6xl gap-4">
      <h1 id="sales-title" className="font-sign text-2xl text-green-950">
        {staff ? "Sales" : "Your sales today"}
      </h1>
      {staff ? (
        <div className="flex flex-wrap items-end gap-4">
          <Field label="Date" type="date" className="w-48" value={date} max={today} onChange={(e) => pickDate(e.target.value)} />
          <ChoiceChips<"today" | "yesterday" | "">
            label="Quick dates"
            options={[
              { value: "today", label: "Today" },
              { value: "yesterday", label: "Yesterday" },
            ]}
            value={quick}
            onChange={(v) => pickDate(v === "today" ? today : yesterday)}
          />
          <div className="grid gap-1.5">
            <Label htmlFor="sales-cashier">Cashier</Label>
            <select
              id="sales-cashier"
              className="h-11 rounded-[var(--radius)] border border-green-900/25 bg-paper-light px-3"
              value={cashier}
              onChange={(e) => setCashier(e.target.value)}
            >
              <option value={ALL}>All cashiers</option>
              {cashiers.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.name}
                </option>
              ))}
            </select>
          </div>
        </div>
      ) : null}

      {list.isPending ? (
        <div className="grid gap-2" aria-busy="true">
          {[0, 1, 2, 3].map((i) => (
            <Skeleton key={i} className="h-12" />
          ))}
        </div>
      ) : list.isError ? (
        <Notice kind="alert">{errorText(list.error)}</Notice>
      ) : shown.length === 0 ? (
        <EmptyState icon={<Receipt className="size-6" aria-hidden />} title={staff ? "No sales on this day" : "No sales yet today"}>
          {staff
            ? "Sales you ring up at the counter are listed here, newest first. Pick another date to look back."
            : "Sales you ring up today are listed here. Tap one to see its items or print the receipt again."}
        </EmptyState>
      ) : (
        <SalesTable sales={shown} onOpen={setOpenId} />
      )}

      {openId ? <SalePanel id={openId} role={role} today={today} onClose={() => setOpenId(null)} /> : null}
    </section>
  );
}

function SalesTable({ sales, onOpen }: { sales: SaleSummary[]; onOpen: (id: string) => void }) {
  return (
    <Table aria-label="Sales">
      <TableHeadings columns={["Receipt", "Time", "Cashier", "Customer", numeric("Items"), numeric("Total"), "Status"]} />
      <TableBody>
        {sales.map((s) => (
          <TableRow key={s.id} className="cursor-pointer" onClick={() => onOpen(s.id)}>
            <TableCell>
              <Button
                variant="link"
                className="h-auto px-0 font-semibold"
                onClick={(e) => {
                  e.stopPropagation();
                  onOpen(s.id);
                }}
              >
                {s.receipt_no}
              </Button>
            </TableCell>
            <TableCell className="tabular-nums">{timeOf(s.created_at)}</TableCell>
            <TableCell>{s.cashier_name}</TableCell>
            <TableCell>{s.customer_name ?? ""}</TableCell>
            <TableCell className="text-right tabular-nums">{s.item_count}</TableCell>
            <TableCell className="text-right">
              <Money pesewas={s.total_pesewas} className={cn(s.status === "voided" && "text-ink-soft line-through")} />
            </TableCell>
            <TableCell>
              {s.status === "voided" ? <StatusMark status="out" label="Voided" /> : <StatusMark status="ok" label="Completed" />}
            </TableCell>
          </TableRow>
        ))}
      </TableBody>
    </Table>
  );
}

function SalePanel({ id, role, today, onClose }: { id: string; role: Role; today: string; onClose: () => void }) {
  const asked = useServerData({ ...saleQuery(id), staleTime: 0 });
  const [voided, setVoided] = useState<Sale | null>(null);
  const [dialog, setDialog] = useState<null | "receipt" | "void">(null);
  const printer = usePrinterConfigured();
  const stillHere = useStillHere();
  const toasted = useRef<Error | null>(null);
  const locked = useLocked();

  useEffect(() => {
    if (asked.error && asked.error !== toasted.current && stillHere()) {
      toasted.current = asked.error;
      toast.error(errorText(asked.error));
    }
  }, [asked.error, stillHere]);

  const sale = voided?.id === id ? voided : (asked.data ?? null);

  const onVoided = (answer: Sale) => {
    setVoided(answer);
    if (!stillHere()) return;
    const name = answer.customer_name;
    const balance = answer.customer_balance_pesewas;
    if (answer.reactivated && name && balance !== undefined) {
      toast.info(reactivatedText(name, balance));
    }
  };

  return (
    <>
      <Sheet open onOpenChange={(open) => !open && !locked && dialog === null && onClose()}>
        <SheetContent className="overflow-y-auto">
          {sale ? (
            <SaleDetail
              sale={sale}
              canVoid={mayVoid(sale, role, today)}
              onReprint={() => setDialog("receipt")}
              onVoid={() => setDialog("void")}
            />
          ) : (
            <SheetHeader>
              <SheetTitle>Sale</SheetTitle>
              <SheetDescription>{asked.isError ? errorText(asked.error) : "Loading…"}</SheetDescription>
            </SheetHeader>
          )}
        </SheetContent>
      </Sheet>
      {sale && dialog === "receipt" ? (
        <ReceiptDialog
          doc={sale}
          fallbackWidth={80}
          closeLabel="Close"
          serverPrint={printer ? () => printSale(sale.id) : undefined}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {sale ? (
        <VoidDialog<Sale>
          open={dialog === "void"}
          onOpenChange={(open) => setDialog(open ? "void" : null)}
          title="Void sale"
          submitLabel="Void sale"
          successText="Sale voided"
          failureText="Couldn't void the sale."
          hint={'Write a few words, like "Wrong item". The owner sees it in Reports.'}
          send={voidSaleWrite(sale.id)}
          onDone={onVoided}
        >
          <WhatGoesBack sale={sale} />
          <h3 className="font-semibold">
            <span aria-hidden className="mr-2 inline-grid size-6 place-items-center rounded-full bg-green-900 text-sm text-paper-light">
              2
            </span>
            Say why
          </h3>
        </VoidDialog>
      ) : null}
    </>
  );
}

function WhatGoesBack({ sale }: { sale: Sale }) {
  const back = refundSummary(sale);
  const who = sale.customer_name ?? "the customer";
  return (
    <section aria-labelledby="void-back" className="grid gap-2">
      <h3 id="void-back" className="font-semibold">
        <span aria-hidden className="mr-2 inline-grid size-6 place-items-center rounded-full bg-green-900 text-sm text-paper-light">
          1
        </span>
        What goes back
      </h3>
      <ul aria-label="What goes back" className="grid gap-1">
        {back.lines.map((l) => (
          <li key={l.method} data-method={l.method} className="flex items-center justify-between gap-2">
            <span>
              <PaymentMark method={l.method} />
              {l.refs.length > 0 ? ` (${l.refs.join(", ")})` : null}
            </span>
            <Money pesewas={l.pesewas} />
          </li>
        ))}
        {back.credit > 0 ? (
          <li data-method="credit" className="flex items-center justify-between gap-2">
            <span>Credit: removed from {who}'s balance</span>
            <Money pesewas={back.credit} />
          </li>
        ) : null}
      </ul>
      {back.total > 0 ? (
        <p data-refund-total className="flex items-center justify-between gap-2 border-t border-green-900/15 pt-2 font-semibold">
          <span>Refund total</span>
          <Money pesewas={back.total} />
        </p>
      ) : (
        <p>Nothing is paid back in cash. This sale was on credit, so it comes off what the customer owes.</p>
      )}
    </section>
  );
}

function Row({ label, children, className }: { label: ReactNode; children: ReactNode; className?: string }) {
  return (
    <div className={cn("flex items-center justify-between gap-3", className)}>
      <span>{label}</span>
      {children}
    </div>
  );
}

function SaleDetail({ sale, canVoid, onReprint, onVoid }: { sale: Sale; canVoid: boolean; onReprint: () => void; onVoid: () => void }) {
  const voided = sale.status === "voided";
  return (
    <>
      <SheetHeader>
        <SheetTitle>Sale {sale.receipt_no}</SheetTitle>
        <SheetDescription>
          {formatDateTime(sale.created_at)} · {sale.cashier_name}
        </SheetDescription>
        {voided ? <StatusMark status="out" label="Voided" /> : null}
        {sale.customer_name ? (
          <p>
            Customer:{" "}
            {sale.customer_id ? (
              <Link
                to={`/customers/${encodeURIComponent(sale.customer_id)}`}
                className="font-semibold text-green-800 underline-offset-4 hover:underline"
              >
                {sale.customer_name}
              </Link>
            ) : (
              sale.customer_name
            )}
          </p>
        ) : null}
      </SheetHeader>
      <ul aria-label="Lines" className="grid gap-2">
        {sale.lines.map((l) => (
          <li key={l.id} className="flex justify-between gap-3">
            <span>
              {formatQuantity(l.qty_milli_in_unit)} {l.unit_name} × {labelText(l.item_label)}
              {l.line_discount_pesewas > 0 ? ` (less ${formatMoney(l.line_discount_pesewas)})` : null}
            </span>
            <Money pesewas={l.line_total_pesewas} />
          </li>
        ))}
      </ul>
      <div className="grid gap-1 border-t border-green-900/15 pt-2">
        {sale.cart_discount_pesewas > 0 ? (
          <Row label="Cart discount">
            <Money pesewas={-sale.cart_discount_pesewas} />
          </Row>
        ) : null}
        <Row label="Total" className="font-semibold">
          <Money pesewas={sale.total_pesewas} size="lg" />
        </Row>
      </div>
      <section aria-label="Payments" className="grid gap-1">
        <h3 className="font-semibold">Payments</h3>
        {sale.payments.map((p) => (
          <Row
            key={p.id}
            label={
              <>
                <PaymentMark method={p.method} />
                {p.momo_ref ? ` (${p.momo_ref})` : null}
              </>
            }
          >
            <Money pesewas={p.amount_pesewas} />
          </Row>
        ))}
        {sale.change_pesewas > 0 ? (
          <Row label="Change">
            <Money pesewas={sale.change_pesewas} />
          </Row>
        ) : null}
      </section>
      {sale.refunds.length > 0 ? (
        <section aria-label="Refunds" className="grid gap-1">
          <h3 className="font-semibold">Refunds</h3>
          {sale.refunds.map((r) => (
            <Row
              key={r.id}
              label={
                <>
                  <PaymentMark method={r.method} /> by {r.created_by_name}
                </>
              }
            >
              <Money pesewas={r.amount_pesewas} />
            </Row>
          ))}
        </section>
      ) : null}
      {voided ? (
        <p className="text-stamp">
          Voided{sale.voided_by_name ? ` by ${sale.voided_by_name}` : ""}
          {sale.void_reason ? `: ${sale.void_reason}` : ""}
        </p>
      ) : null}
      <div className="mt-auto flex flex-wrap gap-2">
        <Button variant="outline" onClick={onReprint}>
          Reprint
        </Button>
        {canVoid ? (
          <Button variant="destructive" onClick={onVoid}>
            Void sale
          </Button>
        ) : null}
      </div>
    </>
  );
}
