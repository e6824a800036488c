// A closed day's figures, and the breakdown of what the drawer should hold.
import type { CashUp } from "../../api/types";
import { Button } from "../../components/button";
import { Money } from "../../components/display";
import { Table, TableBody, TableCell, TableHeadings, TableRow, numeric } from "../../components/table";
import { formatMoney } from "../../money/money";
import { formatDateTime } from "../../lib/dates";
import { breakdownRows } from "./rules";
import { Difference } from "./DayMarks";

export function ClosedDay({ day, owner, onReopen }: { day: CashUp; owner: boolean; onReopen: () => void }) {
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

export function Breakdown({ day, typedFloat, expectedCash }: { day: CashUp; typedFloat?: number; expectedCash: number }) {
  const cashOf = (term: (typeof breakdownRows)[number]["term"]) =>
    term === "opening_float" && typedFloat !== undefined ? typedFloat : day.terms.cash[term];
  const rows = breakdownRows.filter((r) => cashOf(r.term) !== 0 || day.terms.momo[r.term] !== 0 || day.terms.bank[r.term] !== 0);
  return (
    <section aria-labelledby="cashup-should" className="grid content-start gap-2">
      <h2 id="cashup-should" className="font-sign text-xl text-green-950">
        What should be there
      </h2>
      <Table aria-label="Cash-up breakdown">
        <TableHeadings columns={["From", numeric("Cash"), numeric("MoMo"), numeric("Bank")]} />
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
