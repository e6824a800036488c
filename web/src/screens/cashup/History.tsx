// The last days' cash-ups, for owners and managers to look back over.
import { errorText } from "../../api/errors";
import type { CashUpSummary } from "../../api/types";
import { Button } from "../../components/button";
import { Notice } from "../../components/display";
import { Table, TableBody, TableCell, TableHeadings, TableRow } from "../../components/table";
import { cn } from "../../lib/cn";
import { formatDate } from "../../lib/dates";
import { DayStatus, Difference } from "./DayMarks";

// How many days back the list goes.
export const HISTORY_DAYS = 30;

export function History({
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
          <TableHeadings columns={["Date", "Status", "Cash variance", "MoMo variance"]} />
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
