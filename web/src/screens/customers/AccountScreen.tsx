// One customer's account: the statement with its slips and voids, the
// editor, payments received and paid back, and deactivation.
import { useState } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { ArrowLeft, NotebookText } from "lucide-react";
import { toast } from "sonner";
import {
  collectionSlip,
  customerStatementQuery,
  deactivateCustomerWrite,
  printCollectionSlip,
  voidCollectionWrite,
} from "../../api/customers";
import { useLocked, useServerData, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { useServerWrite } from "../../api/write";
import { newKeyHolder, useUnsavedKeys } from "../../api/idempotency";
import type { Collection, Customer, CustomerStatementEntry, Role } from "../../api/types";
import { useAuth } from "../../auth/AuthProvider";
import { Button } from "../../components/button";
import { Badge, EmptyState, Money, Notice, PaymentMark, Skeleton, Stamp } from "../../components/display";
import { Table, TableBody, TableCell, TableHeadings, TableRow, numeric } from "../../components/table";
import { cn } from "../../lib/cn";
import { formatDate, localDate } from "../../lib/dates";
import { formatMoney } from "../../money/money";
import { ReceiptDialog, usePrinterConfigured } from "../../receipts/ReceiptDialog";
import { reactivatedText } from "../../voids/reactivated";
import { VoidDialog } from "../../voids/VoidDialog";
import { CustomerEditor } from "./CustomerEditor";
import { PayBackDialog } from "./PayBackDialog";
import { ReceiveDialog } from "./ReceiveDialog";
import { lastPaymentText, limitText, maySeeSlip, mayVoidPayment, splitNote, statementType } from "./rules";

// A new id is a new account screen, with nothing carried over.
export default function AccountRoute() {
  const { id = "" } = useParams();
  return <AccountScreen key={id} id={id} />;
}

interface Slip {
  id: string;
  receipt_no: string;
  cleared: boolean;
}

type Open = null | "edit" | "receive" | "payback";

function AccountScreen({ id }: { id: string }) {
  const { user } = useAuth();
  const role: Role = user?.role ?? "cashier";
  const staff = role !== "cashier";
  const today = localDate(new Date());
  const navigate = useNavigate();
  const locked = useLocked();
  const stillHere = useStillHere();
  const printer = usePrinterConfigured();
  const [keys] = useState(() => ({ receive: newKeyHolder(), payback: newKeyHolder() }));
  useUnsavedKeys(keys.receive, keys.payback);

  const asked = useServerData(customerStatementQuery(id));
  const customer = asked.data?.customer ?? null;
  const [open, setOpen] = useState<Open>(null);
  const [slip, setSlip] = useState<Slip | null>(null);
  const [voiding, setVoiding] = useState<CustomerStatementEntry | null>(null);
  const [confirming, setConfirming] = useState(false);
  const deactivation = useServerWrite(deactivateCustomerWrite);
  const deactivating = deactivation.busy;
  const [deactivateError, setDeactivateError] = useState<string | null>(null);
  const [cleared, setCleared] = useState(false);

  const received = (c: Collection) => {
    setOpen(null);
    const zero = c.balance_after_pesewas === 0;
    setCleared(zero);
    setSlip({ id: c.id, receipt_no: c.receipt_no, cleared: zero });
  };

  const deactivate = async () => {
    if (deactivating || locked) return;
    setDeactivateError(null);
    try {
      await deactivation.run(id);
      if (!stillHere()) return;
      toast.success("Customer deactivated");
      void navigate("/customers");
    } catch (err) {
      if (stillHere()) setDeactivateError(errorText(err, "Couldn't deactivate the customer."));
    }
  };

  return (
    <section data-screen="customer" aria-labelledby="customer-title" className="mx-auto grid max-w-6xl grid-cols-1 gap-4">
      <Link
        to="/customers"
        className="inline-flex min-h-11 items-center gap-1 justify-self-start font-semibold text-green-800 hover:underline"
      >
        <ArrowLeft className="size-4" aria-hidden />
        Back to customers
      </Link>

      {asked.isError && !customer ? (
        <Notice kind="alert">{errorText(asked.error)}</Notice>
      ) : !customer ? (
        <div className="grid gap-3" aria-busy="true">
          <span className="sr-only" role="status">
            Loading
          </span>
          <Skeleton className="h-10 w-64" />
          <Skeleton className="h-24" />
          <Skeleton className="h-40" />
        </div>
      ) : (
        <>
          <div className="flex flex-wrap items-start justify-between gap-3">
            <div className="grid gap-1">
              <div className="flex flex-wrap items-center gap-2">
                <h1 id="customer-title" className="font-sign text-2xl text-green-950">
                  {customer.name}
                </h1>
                {!customer.active ? <Badge variant="destructive">Inactive</Badge> : null}
              </div>
              {customer.phone ? <p className="text-ink-soft tabular-nums">{customer.phone}</p> : null}
            </div>
            <div className="flex flex-wrap items-center gap-2">
              <Button variant="outline" onClick={() => setOpen("edit")}>
                Edit
              </Button>
              {staff && customer.active ? (
                confirming ? (
                  <>
                    <Button variant="outline" disabled={deactivating} onClick={() => setConfirming(false)}>
                      Cancel
                    </Button>
                    <Button variant="destructive" disabled={deactivating || locked} onClick={() => void deactivate()}>
                      Confirm deactivate
                    </Button>
                  </>
                ) : (
                  <Button
                    variant="outline"
                    onClick={() => {
                      setDeactivateError(null);
                      setConfirming(true);
                    }}
                  >
                    Deactivate
                  </Button>
                )
              ) : null}
              {staff && customer.balance_pesewas < 0 ? (
                <Button variant="outline" onClick={() => setOpen("payback")}>
                  Pay back
                </Button>
              ) : null}
              {customer.balance_pesewas > 0 ? (
                <Button variant="sun" onClick={() => setOpen("receive")}>
                  Receive payment
                </Button>
              ) : (
                <span className="px-2 text-ink-soft">Nothing owed</span>
              )}
            </div>
          </div>
          {deactivateError && confirming ? <Notice kind="alert">{deactivateError}</Notice> : null}

          <Summary customer={customer} cleared={cleared && customer.balance_pesewas === 0} />

          {asked.isError ? <Notice kind="alert">{errorText(asked.error)}</Notice> : null}
          <Statement
            entries={asked.data?.entries ?? []}
            loading={asked.isFetching && !asked.data}
            role={role}
            userId={user?.id ?? ""}
            today={today}
            onSlip={(e) => setSlip({ id: e.id, receipt_no: e.ref, cleared: e.kind === "payment" && e.running_pesewas === 0 })}
            onVoid={setVoiding}
          />

          {open === "edit" ? (
            <CustomerEditor
              customer={customer}
              role={role}
              onClose={() => setOpen(null)}
              onSaved={() => {
                setOpen(null);
                if (stillHere()) toast.success("Customer saved");
              }}
            />
          ) : null}
          {open === "receive" ? (
            <ReceiveDialog customer={customer} keyHolder={keys.receive} onClose={() => setOpen(null)} onDone={received} />
          ) : null}
          {open === "payback" ? (
            <PayBackDialog customer={customer} keyHolder={keys.payback} onClose={() => setOpen(null)} onDone={() => setOpen(null)} />
          ) : null}
          {voiding ? (
            <VoidDialog<Collection>
              open
              onOpenChange={(o) => !o && setVoiding(null)}
              title={`Void payment ${voiding.ref}`}
              message={`${formatMoney(voiding.credit_pesewas)} goes back onto what the customer owes.`}
              send={voidCollectionWrite(voiding.id)}
              onDone={(answer) => {
                setCleared(false);
                if (answer.reactivated && stillHere()) toast.info(reactivatedText(answer.customer_name, answer.balance_after_pesewas));
              }}
            />
          ) : null}
        </>
      )}

      {slip ? (
        <ReceiptDialog
          doc={slip}
          fallbackWidth={80}
          closeLabel="Close"
          text={collectionSlip(slip.id)}
          serverPrint={printer ? () => printCollectionSlip(slip.id) : undefined}
          stamp={slip.cleared ? "Cleared" : undefined}
          onClose={() => setSlip(null)}
        />
      ) : null}
    </section>
  );
}

function Summary({ customer, cleared }: { customer: Customer; cleared: boolean }) {
  const b = customer.balance_pesewas;
  return (
    <dl className="grid gap-4 rounded-[var(--radius)] border border-green-900/15 bg-paper-light p-4 sm:grid-cols-3">
      <div className="grid gap-1">
        <dt className="text-sm text-ink-soft">{b > 0 ? "Owes you" : b < 0 ? "You owe" : "Settled up"}</dt>
        <dd className="flex items-center gap-3">
          <Money pesewas={Math.abs(b)} size="xl" />
          {cleared ? <Stamp className="text-base">Cleared</Stamp> : null}
        </dd>
      </div>
      <div className="grid gap-1">
        <dt className="text-sm text-ink-soft">Limit</dt>
        <dd className="text-lg font-semibold">{limitText(customer)}</dd>
      </div>
      <div className="grid gap-1">
        <dt className="text-sm text-ink-soft">Last payment</dt>
        <dd className="text-lg font-semibold">{lastPaymentText(customer)}</dd>
      </div>
    </dl>
  );
}

function Note({ entry }: { entry: CustomerStatementEntry }) {
  if (entry.note === "") return null;
  const { method, rest } = splitNote(entry.kind, entry.note);
  if (method) {
    return (
      <span className="flex flex-wrap items-center gap-1.5">
        <PaymentMark method={method} />
        {rest ? <span className="text-sm text-ink-soft">{rest}</span> : null}
      </span>
    );
  }
  return <span className="text-sm text-ink-soft">{rest}</span>;
}

function Statement({
  entries,
  loading,
  role,
  userId,
  today,
  onSlip,
  onVoid,
}: {
  entries: CustomerStatementEntry[];
  loading: boolean;
  role: Role;
  userId: string;
  today: string;
  onSlip: (e: CustomerStatementEntry) => void;
  onVoid: (e: CustomerStatementEntry) => void;
}) {
  if (loading) {
    return (
      <div className="grid gap-2" aria-hidden>
        {[0, 1, 2].map((i) => (
          <Skeleton key={i} className="h-12" />
        ))}
      </div>
    );
  }
  if (entries.length === 0) {
    return (
      <EmptyState icon={<NotebookText className="size-6" aria-hidden />} title="Nothing on the account yet">
        Credit sales and payments will be listed here, oldest first.
      </EmptyState>
    );
  }
  return (
    <Table aria-label="Statement">
      <TableHeadings
        columns={[
          "Date",
          "Type",
          "Ref",
          numeric("Sold on credit"),
          numeric("Paid"),
          numeric("Owes you after"),
          { title: <span className="sr-only">Actions</span>, className: "relative" },
        ]}
      />
      <TableBody>
        {entries.map((e) => {
          const struck = e.voided && "text-ink-soft line-through";
          return (
            <TableRow key={e.id} data-voided={e.voided || undefined} className={cn(e.voided && "bg-paper-deep/60")}>
              <TableCell className={cn("whitespace-nowrap tabular-nums", struck)}>{formatDate(e.date)}</TableCell>
              <TableCell>
                <span className="grid gap-1">
                  <span className="flex flex-wrap items-center gap-2">
                    <span className={cn("font-semibold whitespace-nowrap", struck)}>{statementType(e.kind)}</span>
                    {e.voided ? <Badge variant="destructive">Voided</Badge> : null}
                  </span>
                  <Note entry={e} />
                </span>
              </TableCell>
              <TableCell className={cn("whitespace-nowrap", struck)}>{e.ref}</TableCell>
              <TableCell className={cn("text-right", struck)}>{e.debit_pesewas > 0 ? <Money pesewas={e.debit_pesewas} /> : null}</TableCell>
              <TableCell className={cn("text-right", struck)}>
                {e.credit_pesewas > 0 ? <Money pesewas={e.credit_pesewas} /> : null}
              </TableCell>
              <TableCell className={cn("text-right font-bold", struck)}>
                <Money pesewas={e.running_pesewas} />
              </TableCell>
              <TableCell>
                <span className="flex justify-end gap-1">
                  {maySeeSlip(e, role, userId, today) ? (
                    <Button size="sm" variant="ghost" aria-label={`Slip ${e.ref}`} onClick={() => onSlip(e)}>
                      Slip
                    </Button>
                  ) : null}
                  {mayVoidPayment(e, role, today) ? (
                    <Button size="sm" variant="destructive" aria-label={`Void ${e.ref}`} onClick={() => onVoid(e)}>
                      Void
                    </Button>
                  ) : null}
                </span>
              </TableCell>
            </TableRow>
          );
        })}
      </TableBody>
    </Table>
  );
}
