// Every delivery recorded, newest first; one opens in a side sheet with its
// lines and what was paid with it.
import { useState } from "react";
import { Link } from "react-router";
import { ClipboardList } from "lucide-react";
import { useLocked, useServerData } from "../../api/data";
import { errorText } from "../../api/errors";
import { purchaseQuery, purchasesQuery } from "../../api/purchases";
import type { PurchaseSummary } from "../../api/types";
import { buttonClass } from "../../components/button";
import { Sheet, SheetContent, SheetDescription, SheetHeader, SheetTitle } from "../../components/dialog";
import { EmptyState, LoadingRows, Money, Notice, paymentLabels, Skeleton } from "../../components/display";
import { Table, TableBody, TableCell, TableHeadings, TableRow, numeric } from "../../components/table";
import { cn } from "../../lib/cn";
import { useFailureToast } from "../../lib/failure-toast";
import { formatMoney, formatQuantity } from "../../money/money";
import { itemText } from "./rules";
import { formatDate } from "../../lib/dates";
import { Screen } from "../../components/screen";

export default function PurchasesScreen() {
  const list = useServerData(purchasesQuery());
  const [openId, setOpenId] = useState<string | null>(null);
  const rows = list.error ? [] : list.data;

  return (
    <Screen
      name="purchases"
      heading="Purchases"
      className="mx-auto grid max-w-6xl gap-5"
      actions={
        <Link to="/receive" className={buttonClass("sun")}>
          Receive stock
        </Link>
      }
    >
      {list.error ? <Notice kind="alert">{errorText(list.error)}</Notice> : null}
      {rows === undefined ? (
        <LoadingRows count={4} />
      ) : rows.length === 0 && !list.error ? (
        <EmptyState icon={<ClipboardList className="size-6" aria-hidden />} title="No purchases yet">
          Every delivery you record with Receive stock is listed here, newest first. Tap one to see its items.
        </EmptyState>
      ) : (
        <Table aria-label="Purchases">
          <TableHeadings columns={["Date", "Supplier", "Invoice", numeric("Items"), numeric("Total"), numeric("Paid now")]} />
          <TableBody>
            {rows.map((p) => (
              <Row key={p.id} p={p} onOpen={() => setOpenId(p.id)} />
            ))}
          </TableBody>
        </Table>
      )}
      <Detail id={openId} onClose={() => setOpenId(null)} />
    </Screen>
  );
}

function Row({ p, onOpen }: { p: PurchaseSummary; onOpen: () => void }) {
  return (
    <TableRow className="cursor-pointer" onClick={onOpen}>
      <TableCell>
        <button
          type="button"
          className="min-h-11 font-semibold whitespace-nowrap text-green-900 tabular-nums underline-offset-4 hover:underline"
          aria-label={`Open purchase from ${p.supplier_name}, ${formatDate(p.purchase_date)}`}
          onClick={(e) => {
            e.stopPropagation();
            onOpen();
          }}
        >
          {formatDate(p.purchase_date)}
        </button>
      </TableCell>
      <TableCell>{p.supplier_name}</TableCell>
      <TableCell>{p.invoice_no}</TableCell>
      <TableCell className="text-right tabular-nums">{p.line_count}</TableCell>
      <TableCell className="text-right">
        <Money pesewas={p.total_pesewas} />
      </TableCell>
      <TableCell className="text-right">
        {p.paid_now_pesewas > 0 ? <Money pesewas={p.paid_now_pesewas} /> : <span className="sr-only">Nothing paid now</span>}
      </TableCell>
    </TableRow>
  );
}

function Detail({ id, onClose }: { id: string | null; onClose: () => void }) {
  const locked = useLocked();
  const one = useServerData({ ...purchaseQuery(id ?? ""), enabled: id !== null });
  useFailureToast(one.error);
  const p = id !== null && one.data?.id === id ? one.data : undefined;
  return (
    <Sheet open={id !== null && !locked} onOpenChange={(o) => !o && onClose()}>
      <SheetContent className="overflow-y-auto">
        <SheetHeader>
          <SheetTitle>{p?.invoice_no ? `Purchase ${p.invoice_no}` : "Purchase"}</SheetTitle>
          <SheetDescription>
            {p ? `${formatDate(p.purchase_date)} · ${p.supplier_name} · received by ${p.created_by_name}` : one.isPending ? "Loading" : ""}
          </SheetDescription>
        </SheetHeader>
        {p ? (
          <div className="grid gap-3">
            <ul aria-label="Items" className="grid gap-2">
              {p.lines.map((l) => (
                <li key={l.line_no} className="flex items-baseline justify-between gap-3 border-b border-green-900/10 pb-2">
                  <span>
                    {formatQuantity(l.qty_milli)} {l.unit_name} × {itemText(l.item_label)} @ {formatMoney(l.unit_cost_pesewas)}
                  </span>
                  <Money pesewas={l.line_total_pesewas} />
                </li>
              ))}
            </ul>
            <p className="flex items-baseline justify-between gap-3 font-bold">
              <span>Total</span>
              <Money pesewas={p.total_pesewas} size="lg" />
            </p>
            {p.payment ? (
              <p className={cn("flex items-baseline justify-between gap-3", p.payment.voided && "text-ink-soft line-through")}>
                <span>Paid now ({paymentLabels[p.payment.method]})</span>
                <Money pesewas={p.payment.amount_pesewas} />
              </p>
            ) : null}
            {p.note ? <p className="text-ink-soft">{p.note}</p> : null}
          </div>
        ) : one.isPending && id !== null ? (
          <Skeleton className="h-40" />
        ) : null}
      </SheetContent>
    </Sheet>
  );
}
