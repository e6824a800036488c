// A variant being typed in: its name, SKU, reorder level, sell units and,
// in the new-product form, its opening stock.
import type { Ref } from "react";
import { Plus, Trash2 } from "lucide-react";
import { Button } from "../../components/button";
import { Card } from "../../components/display";
import { Field, Input, SelectField, StatusLine } from "../../components/form";
import { Table, TableBody, TableCell, TableHeadings, TableRow } from "../../components/table";
import { newUnitEntry, openingLine, openingUnitOf, removeUnit, unitName, type Problems, type UnitEntry, type VariantEntry } from "./rules";

export function VariantCard({
  entry,
  onChange,
  base,
  n,
  named,
  several,
  problems,
  onRemove,
  withOpening,
  nameRef,
  title,
}: {
  entry: VariantEntry;
  onChange: (next: VariantEntry) => void;
  base: string;
  n: number;
  named: boolean;
  several: boolean;
  problems: Problems;
  onRemove?: () => void;
  withOpening: boolean;
  nameRef?: Ref<HTMLInputElement>;
  title?: string;
}) {
  const word = unitName(base);
  const prefix = several ? `Variant ${n} ` : "";
  const err = (field: string) => problems[`${entry.key}.${field}`];
  const setUnit = (key: string, next: Partial<UnitEntry>) =>
    onChange({ ...entry, units: entry.units.map((u) => (u.key === key ? { ...u, ...next } : u)) });
  const makeDefault = (key: string) => onChange({ ...entry, units: entry.units.map((u) => ({ ...u, isDefault: u.key === key })) });

  return (
    <Card size="sm" data-variant-card={n}>
      <div className="flex items-center justify-between gap-2">
        <h3 className="font-semibold">{title ?? (several || named ? `Variant ${n}` : "Sizes and prices")}</h3>
        {onRemove ? (
          <Button variant="ghost" size="sm" onClick={onRemove}>
            <Trash2 className="size-4" aria-hidden />
            Remove variant
          </Button>
        ) : null}
      </div>
      {named ? (
        <Field
          label={`Variant ${n} name`}
          value={entry.name}
          error={err("name")}
          ref={nameRef}
          onChange={(e) => onChange({ ...entry, name: e.target.value })}
        />
      ) : null}
      <div className="grid items-start gap-3 sm:grid-cols-2">
        <Field label={`${prefix}SKU`} value={entry.sku} error={err("sku")} onChange={(e) => onChange({ ...entry, sku: e.target.value })} />
        <Field
          label={`${prefix}Reorder level`}
          hint={`In ${word}`}
          inputMode="decimal"
          value={entry.reorder}
          error={err("reorder")}
          onChange={(e) => onChange({ ...entry, reorder: e.target.value })}
        />
      </div>
      <Table aria-label={`${prefix}Units`}>
        <TableHeadings
          columns={["Name", `How many ${word} in one`, "Price (GH₵)", "Default", { title: <span className="sr-only">Remove</span> }]}
        />
        <TableBody>
          {entry.units.map((u, i) => {
            const label = `${prefix}Unit ${i + 1}`;
            return (
              <TableRow key={u.key} className="align-top">
                <TableCell className="min-w-32">
                  <UnitInput
                    label={`${label} name`}
                    value={u.name}
                    error={err2(problems, u.key, "name")}
                    onChange={(v) => setUnit(u.key, { name: v })}
                  />
                </TableCell>
                <TableCell className="min-w-24">
                  <UnitInput
                    label={`${label} ${word} in one`}
                    value={u.factor}
                    inputMode="decimal"
                    error={err2(problems, u.key, "factor")}
                    onChange={(v) => setUnit(u.key, { factor: v })}
                  />
                </TableCell>
                <TableCell className="min-w-24">
                  <UnitInput
                    label={`${label} price`}
                    value={u.price}
                    inputMode="decimal"
                    error={err2(problems, u.key, "price")}
                    onChange={(v) => setUnit(u.key, { price: v })}
                  />
                </TableCell>
                <TableCell>
                  <input
                    type="radio"
                    className="mt-3 size-5 accent-green-900"
                    name={`default-${entry.key}`}
                    aria-label={`${label} default`}
                    checked={u.isDefault}
                    onChange={() => makeDefault(u.key)}
                  />
                </TableCell>
                <TableCell>
                  {i > 0 ? (
                    <Button
                      variant="ghost"
                      size="sm"
                      aria-label={`Remove ${label.toLowerCase()}`}
                      onClick={() => onChange({ ...entry, units: removeUnit(entry.units, u.key) })}
                    >
                      Remove
                    </Button>
                  ) : null}
                </TableCell>
              </TableRow>
            );
          })}
        </TableBody>
      </Table>
      <Button
        variant="outline"
        size="sm"
        className="justify-self-start"
        onClick={() => onChange({ ...entry, units: [...entry.units, newUnitEntry()] })}
      >
        <Plus className="size-4" aria-hidden />
        Add unit
      </Button>
      {withOpening ? (
        <OpeningFields entry={entry} onChange={onChange} base={base} prefix={prefix} problems={problems} units={entry.units} />
      ) : null}
    </Card>
  );
}

const err2 = (problems: Problems, key: string, field: string) => problems[`${key}.${field}`];

function UnitInput({
  label,
  value,
  error,
  onChange,
  inputMode,
}: {
  label: string;
  value: string;
  error?: string;
  onChange: (v: string) => void;
  inputMode?: "decimal";
}) {
  const id = `u-${label.replaceAll(" ", "-")}`;
  return (
    <div className="grid gap-1">
      <Input
        aria-label={label}
        value={value}
        inputMode={inputMode}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? id : undefined}
        onChange={(e) => onChange(e.target.value)}
      />
      {error ? (
        <p id={id} className="text-sm text-stamp">
          {error}
        </p>
      ) : null}
    </div>
  );
}

// Opening quantity, its unit and the cost per base unit, with the live
// total under them.
export function OpeningFields({
  entry,
  onChange,
  base,
  prefix,
  problems,
  units,
}: {
  entry: Pick<VariantEntry, "key" | "openingQty" | "openingUnit" | "openingCost">;
  onChange: (next: VariantEntry) => void;
  base: string;
  prefix: string;
  problems: Problems;
  units: UnitEntry[];
}) {
  const word = unitName(base);
  const line = openingLine(entry.openingQty, entry.openingCost, units, entry.openingUnit, base);
  const set = (next: Partial<VariantEntry>) => onChange({ ...(entry as VariantEntry), ...next });
  return (
    <div className="grid gap-3">
      <div className="grid gap-3 sm:grid-cols-3">
        <Field
          label={`${prefix}Opening quantity`}
          inputMode="decimal"
          value={entry.openingQty}
          error={problems[`${entry.key}.openingQty`]}
          onChange={(e) => set({ openingQty: e.target.value })}
        />
        <SelectField
          label={`${prefix}Opening unit`}
          value={openingUnitOf(units, entry.openingUnit)?.key ?? ""}
          onChange={(e) => set({ openingUnit: e.target.value })}
        >
          {units.map((u, i) => (
            <option key={u.key} value={u.key}>
              {u.name.trim() || `Unit ${i + 1}`}
            </option>
          ))}
        </SelectField>
        <Field
          label={`${prefix}Cost per ${word}`}
          inputMode="decimal"
          value={entry.openingCost}
          error={problems[`${entry.key}.openingCost`]}
          onChange={(e) => set({ openingCost: e.target.value })}
        />
      </div>
      <StatusLine>{line}</StatusLine>
    </div>
  );
}
