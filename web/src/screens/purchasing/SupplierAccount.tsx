// One supplier's account: what the shop owes, every delivery and payment in
// the order they were entered, paying the supplier and voiding a payment.
import { useState } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { ArrowLeft, ScrollText } from "lucide-react";
import { toast } from "sonner";
import { useServerData, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { newKeyHolder, useUnsavedKeys } from "../../api/idempotency";
import { deactivateSupplierWrite, supplierStatementQuery, voidSupplierPaymentWrite } from "../../api/purchases";
import { useServerWrite } from "../../api/write";
import type { Supplier } from "../../api/types";
import { useAuth } from "../../auth/AuthProvider";
import { Button, buttonClass } from "../../components/button";
import { Badge, Card, EmptyState, LoadingRows, Money, Notice, PaymentMark, Stamp } from "../../components/display";
import { Table, TableBody, TableCell, TableHeadings, TableRow, numeric } from "../../components/table";
import { cn } from "../../lib/cn";
import { formatDate, localDate } from "../../lib/dates";
import { formatMoney } from "../../money/money";
import { VoidDialog } from "../../voids/VoidDialog";
import { PayDialog } from "./PayDialog";
import { SupplierDialog } from "./SupplierDialog";
import { canVoidPayment, lastPaymentText, splitPaymentNote, type StatementEntry } from "./rules";

export default function SupplierAccount() {
  const { id = "" } = useParams();
  // A fresh screen for each supplier.
  return <Account key={id} id={id} />;
}

const kindWords: Record<string, string> = { purchase: "Purchase", payment: "Payment", payment_voided: "Payment" };

function Account({ id }: { id: string }) {
  const { user } = useAuth();
  const role = user?.role ?? "manager";
  const statement = useServerData(supplierStatementQuery(id));
  const [keyHolder] = useState(newKeyHolder);
  useUnsavedKeys(keyHolder);
  const [editing, setEditing] = useState(false);
  const [paying, setPaying] = useState(false);
  const [voiding, setVoiding] = useState<StatementEntry | null>(null);
  const [paidUp, setPaidUp] = useState(false);
  const supplier = statement.data?.supplier;
  const todayText = localDate(new Date());

  return (
    <section aria-labelledby="supplier-title" className="mx-auto grid max-w-6xl gap-5">
      <Link to="/suppliers" className={buttonClass("link", "sm", "justify-self-start px-0")}>
        <ArrowLeft className="size-4" aria-hidden />
        Back to suppliers
      </Link>
      {statement.error ? <Notice kind="alert">{errorText(statement.error)}</Notice> : null}
      {supplier ? (
        <>
          <div className="flex flex-wrap items-start justify-between gap-3">
            <div className="grid gap-1">
              <h1 id="supplier-title" className="flex flex-wrap items-center gap-2 font-sign text-2xl text-green-950">
                {supplier.name}
                {supplier.active ? null : <Badge variant="outline">Inactive</Badge>}
              </h1>
              {supplier.phone ? <p className="text-ink-soft tabular-nums">{supplier.phone}</p> : null}
            </div>
            <div className="flex flex-wrap items-center gap-2">
              <Button variant="outline" onClick={() => setEditing(true)}>
                Edit
              </Button>
              {supplier.active ? <Deactivate supplier={supplier} /> : null}
              {supplier.balance_pesewas > 0 ? (
                <Button variant="sun" onClick={() => setPaying(true)}>
                  Pay supplier
                </Button>
              ) : (
                <span className="px-2 font-semibold text-ink-soft">Nothing owed</span>
              )}
            </div>
          </div>
          <Card size="sm" className="relative sm:grid-cols-2">
            <p className="grid">
              <span className="text-sm text-ink-soft">You owe</span>
              <Money pesewas={supplier.balance_pesewas} size="xl" />
            </p>
            <p className="grid">
              <span className="text-sm text-ink-soft">Last payment</span>
              <span className="font-semibold">{lastPaymentText(supplier)}</span>
            </p>
            {paidUp ? <Stamp className="absolute top-4 right-6 text-2xl">Paid up</Stamp> : null}
          </Card>
        </>
      ) : (
        <h1 id="supplier-title" className="sr-only">
          Supplier
        </h1>
      )}
      {statement.data === undefined ? (
        statement.error ? null : (
          <LoadingRows count={3} />
        )
      ) : statement.data.entries.length === 0 ? (
        <EmptyState icon={<ScrollText className="size-6" aria-hidden />} title="Nothing on the account yet">
          Deliveries and payments will be listed here, oldest first. Use Receive stock to record the first delivery.
        </EmptyState>
      ) : (
        <Table aria-label="Statement">
          <TableHeadings
            columns={[
              "Date",
              "Type",
              "Invoice",
              numeric("Bought on credit"),
              numeric("Paid"),
              numeric("You owe after"),
              { title: <span className="sr-only">Actions</span> },
            ]}
          />
          <TableBody>
            {statement.data.entries.map((e) => (
              <TableRow key={e.kind + e.id} className={cn(e.voided && "text-ink-soft")}>
                <TableCell className={cn("whitespace-nowrap tabular-nums", e.voided && "line-through")}>{formatDate(e.date)}</TableCell>
                <TableCell>
                  <EntryType entry={e} />
                </TableCell>
                <TableCell className={cn(e.voided && "line-through")}>{e.ref}</TableCell>
                <TableCell className={cn("text-right", e.voided && "line-through")}>
                  {e.debit_pesewas !== 0 ? <Money pesewas={e.debit_pesewas} /> : null}
                </TableCell>
                <TableCell className={cn("text-right", e.voided && "line-through")}>
                  {e.credit_pesewas !== 0 ? <Money pesewas={e.credit_pesewas} /> : null}
                </TableCell>
                <TableCell className={cn("text-right", e.voided && "line-through")}>
                  <Money pesewas={e.running_pesewas} />
                </TableCell>
                <TableCell className="text-right">
                  {canVoidPayment(role, e, todayText) ? (
                    <Button size="sm" variant="outline" onClick={() => setVoiding(e)}>
                      Void
                    </Button>
                  ) : null}
                </TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
      )}
      {supplier ? (
        <>
          <SupplierDialog open={editing} onOpenChange={setEditing} editing={supplier} />
          <PayDialog
            open={paying}
            onOpenChange={setPaying}
            supplier={supplier}
            keyHolder={keyHolder}
            onPaid={(p) => {
              setPaidUp(p.balance_after_pesewas === 0);
            }}
          />
          <VoidDialog
            open={voiding !== null}
            onOpenChange={(o) => !o && setVoiding(null)}
            title="Void payment"
            message={voiding ? `${formatMoney(voiding.credit_pesewas)} goes back onto what you owe ${supplier.name}.` : ""}
            send={voidSupplierPaymentWrite(voiding?.id ?? "")}
            onDone={(p) => {
              setPaidUp(false);
              if (p.reactivated) toast.info(`${p.supplier_name} was reactivated. You now owe them ${formatMoney(p.balance_after_pesewas)}`);
            }}
          />
        </>
      ) : null}
    </section>
  );
}

function EntryType({ entry }: { entry: StatementEntry }) {
  const split = entry.kind === "purchase" ? null : splitPaymentNote(entry.note);
  return (
    <span className="flex flex-wrap items-center gap-2">
      <span className={cn("font-semibold", entry.voided && "line-through")}>{kindWords[entry.kind] ?? entry.kind}</span>
      {split ? (
        <span className="inline-flex items-center gap-1.5">
          <PaymentMark method={split.method} />
          {split.rest ? <span className="font-mono text-sm">{split.rest}</span> : null}
        </span>
      ) : entry.note ? (
        <span className="text-sm text-ink-soft">{entry.note}</span>
      ) : null}
      {entry.voided ? <Badge variant="destructive">Voided</Badge> : null}
    </span>
  );
}

// "Deactivate" asks once more before it sends.
function Deactivate({ supplier }: { supplier: Supplier }) {
  const [confirming, setConfirming] = useState(false);
  const deactivation = useServerWrite(deactivateSupplierWrite);
  const busy = deactivation.busy;
  const [error, setError] = useState<string | null>(null);
  const stillHere = useStillHere();
  const navigate = useNavigate();
  const confirm = async () => {
    setError(null);
    try {
      await deactivation.run(supplier.id);
      if (!stillHere()) return;
      toast.success("Supplier deactivated");
      void navigate("/suppliers");
    } catch (e) {
      if (stillHere()) setError(errorText(e, "Couldn't deactivate the supplier."));
    }
  };
  if (!confirming) {
    return (
      <Button variant="outline" onClick={() => setConfirming(true)}>
        Deactivate
      </Button>
    );
  }
  return (
    <span className="flex flex-wrap items-center gap-2">
      <Button variant="ghost" disabled={busy} onClick={() => setConfirming(false)}>
        Cancel
      </Button>
      <Button variant="destructive" disabled={busy} onClick={() => void confirm()}>
        Confirm deactivate
      </Button>
      {error ? (
        <span role="alert" className="basis-full text-sm text-stamp">
          {error}
        </span>
      ) : null}
    </span>
  );
}
