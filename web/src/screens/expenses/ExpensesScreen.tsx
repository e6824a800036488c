// Money paid out of the shop: expenses under their categories and, for the
// owner, drawings. Lists a date range with its total, records new ones
// under a key per kind, voids them, and lets the owner keep the categories.
import { useState } from "react";
import { WalletCards } from "lucide-react";
import { useServerData } from "../../api/data";
import { errorText } from "../../api/errors";
import { drawingsQuery, expenseCategoriesQuery, expensesQuery, voidExpenseWrite } from "../../api/expenses";
import { newKeyHolder, useUnsavedKeys } from "../../api/idempotency";
import type { Drawing, Expense } from "../../api/types";
import { useAuth } from "../../auth/AuthProvider";
import { Button } from "../../components/button";
import { ChoiceChips, Tabs, TabsList, TabsTrigger } from "../../components/choice";
import { EmptyState, Money, Notice, PaymentMark, Skeleton, StatusMark } from "../../components/display";
import { Field, SelectField } from "../../components/form";
import { Table, TableBody, TableCell, TableHeadings, TableRow, numeric } from "../../components/table";
import { cn } from "../../lib/cn";
import { formatDate, monthSoFar, quickRangeOf, today, type DayRange } from "../../lib/dates";
import { formatMoney } from "../../money/money";
import { VoidDialog } from "../../voids/VoidDialog";
import { AddDialog } from "./AddDialog";
import { CategorySheet } from "./CategorySheet";
import { canVoid, rangeTotal } from "./rules";
import { Screen } from "../../components/screen";

export type Kind = "expense" | "drawing";
type Row = (Expense | Drawing) & { kind: Kind };

export default function ExpensesScreen() {
  const { user } = useAuth();
  const role = user?.role ?? "manager";
  const isOwner = role === "owner";
  const [kind, setKind] = useState<Kind>("expense");
  const [range, setRange] = useState<DayRange>(() => monthSoFar(new Date()));
  const [category, setCategory] = useState("");
  const [adding, setAdding] = useState(false);
  const [voiding, setVoiding] = useState<Row | null>(null);
  const [managing, setManaging] = useState(false);
  // One pending key per kind, kept across closing and opening the dialog.
  const [keys] = useState(() => ({ expense: newKeyHolder(), drawing: newKeyHolder() }));
  useUnsavedKeys(keys.expense, keys.drawing);

  const shown: Kind = isOwner ? kind : "expense";
  const datesSet = range.from !== "" && range.to !== "";
  const categories = useServerData(expenseCategoriesQuery());
  const expenses = useServerData({
    ...expensesQuery({ from: range.from, to: range.to, category_id: category || undefined }),
    enabled: shown === "expense" && datesSet,
  });
  const drawings = useServerData({ ...drawingsQuery({ from: range.from, to: range.to }), enabled: shown === "drawing" && datesSet });
  const list = shown === "expense" ? expenses : drawings;
  const error = list.error ?? categories.error;
  const rows: Row[] | undefined = list.data?.map((r) => ({ ...r, kind: shown }));
  const quick = quickRangeOf(range, new Date());
  const noun = shown === "expense" ? "Expense" : "Drawing";

  return (
    <Screen
      name="expenses"
      heading="Expenses"
      className="mx-auto grid max-w-6xl gap-5"
      actions={
        <div className="flex flex-wrap gap-2">
          {isOwner ? (
            <Button variant="outline" onClick={() => setManaging(true)}>
              Categories
            </Button>
          ) : null}
          <Button variant="sun" onClick={() => setAdding(true)}>
            Add {shown}
          </Button>
        </div>
      }
    >
      <Tabs value={shown} onValueChange={(v) => setKind(v as Kind)}>
        <TabsList className="justify-self-start">
          <TabsTrigger value="expense">Expenses</TabsTrigger>
          {isOwner ? <TabsTrigger value="drawing">Drawings</TabsTrigger> : null}
        </TabsList>
      </Tabs>
      <div className="flex flex-wrap items-end justify-between gap-4">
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
            options={[
              { value: "today", label: "Today" },
              { value: "month", label: "This month" },
            ]}
            value={quick}
            onChange={(v) => setRange(v === "today" ? today(new Date()) : monthSoFar(new Date()))}
          />
          {shown === "expense" ? (
            <SelectField label="Category" value={category} onChange={(e) => setCategory(e.target.value)}>
              <option value="">All categories</option>
              {(categories.data ?? []).map((c) => (
                <option key={c.id} value={c.id}>
                  {c.name}
                </option>
              ))}
            </SelectField>
          ) : null}
        </div>
        <p className="grid text-right" data-slot="range-total">
          <span className="text-sm text-ink-soft">{shown === "expense" ? "Money out in this range" : "Drawn in this range"}</span>
          <Money pesewas={rangeTotal(rows ?? [])} size="lg" />
        </p>
      </div>
      {error ? <Notice kind="alert">{errorText(error)}</Notice> : null}
      {!rows ? (
        error ? null : (
          <div className="grid gap-2">
            <span role="status" className="sr-only">
              Loading
            </span>
            {[0, 1, 2, 3].map((i) => (
              <Skeleton key={i} className="h-10" />
            ))}
          </div>
        )
      ) : rows.length === 0 ? (
        shown === "expense" ? (
          <EmptyState icon={<WalletCards className="size-6" aria-hidden />} title="No expenses in this range">
            Rent, transport, wages and anything else the shop pays out goes here, so profit stays honest. Use Add expense when you spend.
          </EmptyState>
        ) : (
          <EmptyState icon={<WalletCards className="size-6" aria-hidden />} title="No drawings in this range">
            When you take money out of the shop for yourself, record it here so it is not counted as shop profit.
          </EmptyState>
        )
      ) : (
        <Table aria-label={shown === "expense" ? "Expenses" : "Drawings"}>
          <TableHeadings
            columns={[
              "Date",
              shown === "expense" && "Category",
              "Method",
              numeric("Amount"),
              "Note",
              "By",
              { title: <span className="sr-only">Actions</span> },
            ]}
          />
          <TableBody>
            {rows.map((r) => (
              <TableRow key={r.id} className={cn(r.voided && "text-ink-soft")}>
                <TableCell className="whitespace-nowrap">{formatDate("expense_date" in r ? r.expense_date : r.drawing_date)}</TableCell>
                {shown === "expense" ? <TableCell>{"category_name" in r ? r.category_name : ""}</TableCell> : null}
                <TableCell>
                  <span className="inline-flex items-center gap-2">
                    <PaymentMark method={r.method} />
                    {r.momo_ref ? <span className="font-mono text-sm">{r.momo_ref}</span> : null}
                  </span>
                </TableCell>
                <TableCell className={cn("text-right", r.voided && "line-through")}>
                  <Money pesewas={r.amount_pesewas} />
                </TableCell>
                <TableCell>
                  {r.note} {r.voided ? <StatusMark status="out" label="Voided" /> : null}
                </TableCell>
                <TableCell>{r.created_by_name}</TableCell>
                <TableCell className="text-right">
                  {canVoid(role, shown, r, new Date()) ? (
                    <Button size="sm" variant="outline" onClick={() => setVoiding(r)}>
                      Void
                    </Button>
                  ) : null}
                </TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
      )}
      <AddDialog open={adding} onOpenChange={setAdding} kind={shown} keyHolder={keys[shown]} categories={categories.data ?? []} />
      <VoidDialog
        open={voiding !== null}
        onOpenChange={(o) => !o && setVoiding(null)}
        title={`Void ${voiding?.kind ?? shown}`}
        message={voiding ? `${formatMoney(voiding.amount_pesewas)} goes back into the till today.` : ""}
        submitLabel={`Void ${voiding?.kind ?? shown}`}
        successText={`${noun} voided`}
        failureText={`Couldn't void the ${voiding?.kind ?? shown}.`}
        send={voidExpenseWrite(voiding?.kind ?? "expense", voiding?.id ?? "")}
      />
      {isOwner ? <CategorySheet open={managing} onOpenChange={setManaging} /> : null}
    </Screen>
  );
}
