// The receive screen's parts: who delivered, the delivery's lines, and
// what was paid with it.
import { type ReactNode } from "react";
import { PackageSearch } from "lucide-react";
import type { CatalogueItem, Supplier } from "../../api/types";
import { Button } from "../../components/button";
import { EmptyState, Money } from "../../components/display";
import { MethodPicker } from "../../components/choice";
import { CheckboxField } from "../../components/form";
import { Field, Select, SelectField } from "../../components/form";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "../../components/table";
import { cn } from "../../lib/cn";
import { localDate } from "../../lib/dates";
import { formatAmountPlain } from "../../money/money";
import { oneLine, type DisplayName } from "../../search/search";
import { type LineFigures, type ReceiveLine } from "./rules";
import type { Form, Refusals } from "./ReceiveScreen";

export const sectionId = (index: number) => `receive-section-${index}`;

// A table cell's caption on a phone, where the rows stack.
const caption =
  "max-sm:p-0 max-sm:before:mb-1 max-sm:before:block max-sm:before:text-sm max-sm:before:font-semibold max-sm:before:content-[attr(data-label)]";

export function Section({ title, index, onEnter, children }: { title: string; index: number; onEnter: () => void; children: ReactNode }) {
  const id = sectionId(index);
  return (
    <section
      id={id}
      aria-labelledby={`${id}-title`}
      onFocus={onEnter}
      className="grid gap-4 rounded-[var(--radius)] border border-green-900/15 bg-paper-light p-4 sm:p-5"
    >
      <h2 id={`${id}-title`} className="font-sign text-lg text-green-950">
        {title}
      </h2>
      {children}
    </section>
  );
}

// Who delivered: the supplier (or a new one), the invoice number, the date
// and a note.
export function WhoDelivered({
  form,
  choices,
  refusedInvoice,
  dateError,
  onEdit,
  onAddSupplier,
}: {
  form: Form;
  choices: Supplier[];
  refusedInvoice?: string;
  dateError?: string;
  onEdit: (change: Partial<Form>, also?: Partial<Record<keyof Refusals, true>>) => void;
  onAddSupplier: () => void;
}) {
  return (
    <div className="grid gap-3 sm:grid-cols-2">
      <div className="flex items-end gap-2">
        <div className="min-w-0 flex-1">
          <SelectField label="Supplier" value={form.supplierId} onChange={(e) => onEdit({ supplierId: e.target.value }, { invoice: true })}>
            <option value="">Choose a supplier</option>
            {choices.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </SelectField>
        </div>
        <Button variant="outline" onClick={onAddSupplier}>
          Add supplier
        </Button>
      </div>
      <Field
        label="Invoice no"
        maxLength={40}
        autoComplete="off"
        value={form.invoice}
        error={refusedInvoice}
        onChange={(e) => onEdit({ invoice: e.target.value }, { invoice: true })}
      />
      <Field
        label="Date"
        type="date"
        min="2000-01-01"
        max={localDate(new Date())}
        value={form.date}
        error={dateError}
        onChange={(e) => onEdit({ date: e.target.value }, { date: true })}
      />
      <Field label="Note" maxLength={200} value={form.note} onChange={(e) => onEdit({ note: e.target.value })} />
    </div>
  );
}

// The delivery's lines: each item with its unit, quantity, cost per unit
// (the current average when left empty) and line total.
export function DeliveryLines({
  lines,
  figures,
  name,
  refusedLine,
  onEdit,
  onRemove,
}: {
  lines: ReceiveLine[];
  figures: LineFigures[];
  name: (item: CatalogueItem) => DisplayName;
  refusedLine?: { key: string; text: string };
  onEdit: (key: string, change: Partial<ReceiveLine>) => void;
  onRemove: (key: string) => void;
}) {
  return lines.length === 0 ? (
    <EmptyState icon={<PackageSearch className="size-6" aria-hidden />} title="No items yet" level={3}>
      Search for the items in the delivery. Each one you add gets a row here for its unit, quantity and cost.
    </EmptyState>
  ) : (
    <Table aria-label="Items in this delivery" className="max-sm:block">
      <TableHeader className="max-sm:sr-only">
        <TableRow>
          <TableHead>Item</TableHead>
          <TableHead>Unit</TableHead>
          <TableHead>Quantity</TableHead>
          <TableHead>Cost per unit (GH₵)</TableHead>
          <TableHead className="text-right">Line total</TableHead>
          <TableHead>
            <span className="sr-only">Remove</span>
          </TableHead>
        </TableRow>
      </TableHeader>
      <TableBody className="max-sm:block">
        {lines.map((l, i) => {
          const f = figures[i];
          const label = oneLine(name(l.item));
          const lineError = refusedLine?.key === l.key ? refusedLine.text : undefined;
          return (
            <TableRow key={l.key} className="align-top max-sm:grid max-sm:grid-cols-2 max-sm:gap-x-3 max-sm:gap-y-2 max-sm:py-3">
              <TableCell className="pt-4 font-semibold max-sm:p-0 max-sm:self-center">{label}</TableCell>
              <TableCell className={cn("min-w-28", caption)} data-label="Unit">
                <Select aria-label={`Unit for ${label}`} value={l.unitId} onChange={(e) => onEdit(l.key, { unitId: e.target.value })}>
                  {l.item.units.map((u) => (
                    <option key={u.id} value={u.id}>
                      {u.name}
                    </option>
                  ))}
                </Select>
              </TableCell>
              <TableCell className={cn("min-w-28", caption)} data-label="Quantity">
                <Field
                  label={`Quantity of ${label}`}
                  srOnlyLabel
                  inputMode="decimal"
                  autoComplete="off"
                  value={l.qtyText}
                  error={f.qtyError}
                  onChange={(e) => onEdit(l.key, { qtyText: e.target.value })}
                />
              </TableCell>
              <TableCell className={cn("min-w-36", caption)} data-label="Cost per unit (GH₵)">
                <Field
                  label={`Cost per unit for ${label}`}
                  srOnlyLabel
                  inputMode="decimal"
                  autoComplete="off"
                  placeholder={f.defaultCost !== undefined ? formatAmountPlain(f.defaultCost) : undefined}
                  hint={f.defaultCost !== undefined && l.costText.trim() === "" ? "using current average" : undefined}
                  value={l.costText}
                  error={lineError ?? f.costError}
                  onChange={(e) => onEdit(l.key, { costText: e.target.value })}
                />
              </TableCell>
              <TableCell className={cn("pt-4 text-right max-sm:self-end max-sm:pb-3", caption)} data-label="Line total">
                {f.total !== undefined ? <Money pesewas={f.total} /> : <span className="text-ink-soft">Not priced yet</span>}
              </TableCell>
              <TableCell className="max-sm:col-start-2 max-sm:row-start-1 max-sm:justify-self-end max-sm:p-0">
                <Button variant="ghost" size="icon" aria-label={`Remove ${label}`} onClick={() => onRemove(l.key)}>
                  ×
                </Button>
              </TableCell>
            </TableRow>
          );
        })}
      </TableBody>
    </Table>
  );
}

// What was paid with the delivery, if anything, beside its total.
export function Payment({
  form,
  total,
  paidError,
  busy,
  onEdit,
}: {
  form: Form;
  total: number;
  paidError?: string;
  busy: boolean;
  onEdit: (change: Partial<Form>) => void;
}) {
  return (
    <div className="grid gap-4 sm:grid-cols-[1fr_auto] sm:items-start">
      <div className="grid max-w-md gap-4">
        <CheckboxField label="Paid some now" checked={form.paidSome} onChange={(c) => onEdit({ paidSome: c })} />
        {form.paidSome ? (
          <>
            <Field
              label="Amount paid"
              inputMode="decimal"
              autoComplete="off"
              hint="Leave empty to pay it all."
              value={form.paidText}
              error={paidError}
              onChange={(e) => onEdit({ paidText: e.target.value })}
            />
            <MethodPicker label="How you paid" value={form.method} onChange={(m) => onEdit({ method: m })} disabled={busy} />
            {form.method === "momo" ? (
              <Field label="MoMo reference" maxLength={40} value={form.momoRef} onChange={(e) => onEdit({ momoRef: e.target.value })} />
            ) : null}
          </>
        ) : null}
      </div>
      <p className="grid text-right" data-slot="receive-total">
        <span className="text-sm text-ink-soft">Total</span>
        <Money pesewas={total} size="xl" />
      </p>
    </div>
  );
}
