// A variant's stock movements, newest first, fifty at a time.
import { useState } from "react";
import { useServerData } from "../../api/data";
import { movementsQuery } from "../../api/stock";
import type { StockRow } from "../../api/types";
import { Button } from "../../components/button";
import { Sheet, SheetContent, SheetDescription, SheetHeader, SheetTitle } from "../../components/dialog";
import { Money, Skeleton } from "../../components/display";
import { Table, TableBody, TableCell, TableHeadings, TableRow, numeric } from "../../components/table";
import { useFailureToast } from "../../lib/failure-toast";
import { formatQuantity } from "../../money/money";
import { changeText, movementType } from "./rules";
import { formatDateTime } from "../../lib/dates";

export const HISTORY_PAGE = 50;

export function HistorySheet({ row, label, onClose }: { row: StockRow; label: string; onClose: () => void }) {
  // Each further page is asked for before the last movement of the one above it.
  const [befores, setBefores] = useState<(string | undefined)[]>([undefined]);
  return (
    <Sheet open onOpenChange={(o) => !o && onClose()}>
      <SheetContent side="right" className="w-full max-w-5xl overflow-y-auto">
        <SheetHeader>
          <SheetTitle>{"History: " + label}</SheetTitle>
          <SheetDescription>{`Newest first. Quantities are in ${row.base_unit}.`}</SheetDescription>
        </SheetHeader>
        <Table aria-label="Stock movements">
          <TableHeadings columns={["When", "Type", numeric("Change"), numeric("Balance"), numeric("Cost"), "By", "Reason"]} />
          {befores.map((before, i) => (
            <Page
              key={before ?? ""}
              variantId={row.variant_id}
              base={row.base_unit}
              before={before}
              last={i === befores.length - 1}
              onMore={(id) => setBefores((b) => [...b, id])}
            />
          ))}
        </Table>
      </SheetContent>
    </Sheet>
  );
}

function Page({
  variantId,
  base,
  before,
  last,
  onMore,
}: {
  variantId: string;
  base: string;
  before: string | undefined;
  last: boolean;
  onMore: (before: string) => void;
}) {
  const page = useServerData(movementsQuery(variantId, { limit: HISTORY_PAGE, before }));
  useFailureToast(page.error);
  const first = before === undefined;
  if (page.data === undefined) {
    return (
      <TableBody>
        {first ? (
          Array.from({ length: 3 }, (_, i) => (
            <TableRow key={i}>
              <TableCell colSpan={7}>
                <Skeleton className="h-6" />
              </TableCell>
            </TableRow>
          ))
        ) : page.isPending ? (
          <TableRow>
            <TableCell colSpan={7}>
              <Button variant="outline" disabled>
                Load more
              </Button>
            </TableCell>
          </TableRow>
        ) : null}
      </TableBody>
    );
  }
  const rows = page.data;
  return (
    <TableBody>
      {first && rows.length === 0 ? (
        <TableRow>
          <TableCell colSpan={7} className="text-ink-soft">
            No movements yet. Every sale, delivery and adjustment of this item will be listed here.
          </TableCell>
        </TableRow>
      ) : null}
      {rows.map((m) => (
        <TableRow key={m.id}>
          <TableCell className="whitespace-nowrap">{formatDateTime(m.created_at)}</TableCell>
          <TableCell>{movementType(m.type)}</TableCell>
          <TableCell className="text-right whitespace-nowrap tabular-nums">{changeText(m.qty_milli, base)}</TableCell>
          <TableCell className="text-right whitespace-nowrap tabular-nums">{`${formatQuantity(m.balance_after_milli)} ${base}`}</TableCell>
          <TableCell className="text-right">
            <Money pesewas={m.cost_pesewas_per_base} />
          </TableCell>
          <TableCell>{m.created_by_name || "The system"}</TableCell>
          <TableCell className="min-w-48">{m.reason || "No reason given"}</TableCell>
        </TableRow>
      ))}
      {last && rows.length === HISTORY_PAGE ? (
        <TableRow>
          <TableCell colSpan={7}>
            <Button variant="outline" onClick={() => onMore(rows[rows.length - 1].id)}>
              Load more
            </Button>
          </TableCell>
        </TableRow>
      ) : null}
    </TableBody>
  );
}
