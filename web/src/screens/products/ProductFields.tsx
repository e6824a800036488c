// The product's own fields, shared by the new-product form and the editor:
// name, category (with adding a category on the spot), base unit, aliases
// and selling below zero.
import { useId, useState, type ReactNode, type Ref, type SelectHTMLAttributes } from "react";
import { toast } from "sonner";
import { useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { createCategoryWrite } from "../../api/inventory";
import { useServerWrite } from "../../api/write";
import type { Category } from "../../api/types";
import { Button } from "../../components/button";
import { CategoryBadge } from "../../components/display";
import { Field, Label } from "../../components/form";
import { cn } from "../../lib/cn";
import { baseUnits } from "./rules";

export interface ProductEntry {
  name: string;
  categoryId: string;
  baseUnit: string;
  allowNegative: boolean;
  aliases: string;
}

const NEW_CATEGORY = "new-category";

export function Select({ className, ...props }: SelectHTMLAttributes<HTMLSelectElement> & { ref?: Ref<HTMLSelectElement> }) {
  return (
    <select
      data-slot="select"
      className={cn(
        "h-11 w-full rounded-[var(--radius)] border border-green-900/25 bg-paper-light px-3 text-base outline-none",
        "focus-visible:border-green-600 focus-visible:ring-3 focus-visible:ring-green-600/30 disabled:opacity-50",
        className,
      )}
      {...props}
    />
  );
}

// A label above a choice, with an optional hint.
export function SelectField({
  label,
  hint,
  children,
  ...props
}: SelectHTMLAttributes<HTMLSelectElement> & { label: string; hint?: ReactNode }) {
  const id = useId();
  return (
    <div className="grid gap-1.5">
      <Label htmlFor={id}>{label}</Label>
      <Select id={id} aria-describedby={hint ? `${id}-hint` : undefined} {...props}>
        {children}
      </Select>
      {hint ? (
        <p id={`${id}-hint`} className="text-sm text-ink-soft">
          {hint}
        </p>
      ) : null}
    </div>
  );
}

// The search box and category choice over a catalogue list (products, stock).
export function SearchAndCategory({
  search,
  onSearch,
  category,
  onCategory,
  categories,
}: {
  search: string;
  onSearch: (text: string) => void;
  category: string;
  onCategory: (id: string) => void;
  categories: Category[];
}) {
  return (
    <div className="grid gap-3 sm:grid-cols-[2fr_1fr] sm:items-end">
      <Field label="Search" type="search" placeholder="Name, SKU or alias" value={search} onChange={(e) => onSearch(e.target.value)} />
      <SelectField label="Category" value={category} onChange={(e) => onCategory(e.target.value)}>
        <option value="">All categories</option>
        {categories.map((c) => (
          <option key={c.id} value={c.id}>
            {c.name}
          </option>
        ))}
      </SelectField>
    </div>
  );
}

export function CheckboxField({
  label,
  checked,
  onChange,
  note,
  disabled,
}: {
  label: string;
  checked: boolean;
  onChange: (c: boolean) => void;
  note?: string;
  disabled?: boolean;
}) {
  const id = useId();
  return (
    <div className="grid gap-1">
      <div className="flex items-center gap-3">
        <input
          id={id}
          type="checkbox"
          className="size-5 accent-green-900"
          checked={checked}
          disabled={disabled}
          onChange={(e) => onChange(e.target.checked)}
          aria-describedby={note ? `${id}-note` : undefined}
        />
        <Label htmlFor={id} className="font-normal">
          {label}
        </Label>
      </div>
      {note ? (
        <p id={`${id}-note`} className="text-sm text-ink-soft">
          {note}
        </p>
      ) : null}
    </div>
  );
}

export function ProductFields({
  entry,
  onChange,
  categories,
  nameError,
  baseFixed,
  nameRef,
}: {
  entry: ProductEntry;
  onChange: (next: Partial<ProductEntry>) => void;
  categories: Category[];
  nameError?: string;
  baseFixed?: boolean;
  nameRef?: Ref<HTMLInputElement>;
}) {
  const [adding, setAdding] = useState(false);
  const [newName, setNewName] = useState("");
  const creating = useServerWrite(createCategoryWrite);
  const busy = creating.busy;
  const stillHere = useStillHere();
  const chosen = categories.find((c) => c.id === entry.categoryId);

  const addCategory = async () => {
    try {
      const made = await creating.run(newName.trim());
      if (stillHere()) onChange({ categoryId: made.id });
    } catch (e) {
      if (stillHere()) toast.error(errorText(e));
    } finally {
      if (stillHere()) {
        setAdding(false);
        setNewName("");
      }
    }
  };

  return (
    <div className="grid gap-4">
      <Field label="Name" value={entry.name} onChange={(e) => onChange({ name: e.target.value })} error={nameError} ref={nameRef} />
      <div className="flex items-end gap-3">
        <CategoryBadge name={chosen?.name ?? ""} />
        <div className="flex-1">
          <SelectField
            label="Category"
            value={adding ? NEW_CATEGORY : entry.categoryId}
            onChange={(e) => {
              if (e.target.value === NEW_CATEGORY) {
                setAdding(true);
                return;
              }
              setAdding(false);
              onChange({ categoryId: e.target.value });
            }}
          >
            <option value="">No category</option>
            {categories.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
            <option value={NEW_CATEGORY}>New category…</option>
          </SelectField>
        </div>
      </div>
      {adding ? (
        <div className="flex items-end gap-2">
          <Field
            className="flex-1"
            label="New category name"
            value={newName}
            onChange={(e) => setNewName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void addCategory();
              }
            }}
          />
          <Button variant="secondary" disabled={busy} onClick={() => void addCategory()}>
            Add category
          </Button>
        </div>
      ) : null}
      <SelectField
        label="Base unit"
        value={entry.baseUnit}
        disabled={baseFixed}
        hint={baseFixed ? "Fixed once the product is saved, because stock is counted in it" : undefined}
        onChange={(e) => onChange({ baseUnit: e.target.value })}
      >
        {baseUnits.map((b) => (
          <option key={b.value} value={b.value}>
            {b.label}
          </option>
        ))}
        {baseUnits.some((b) => b.value === entry.baseUnit) ? null : <option value={entry.baseUnit}>{entry.baseUnit}</option>}
      </SelectField>
      <Field
        label="Aliases"
        hint="Other names people search for, separated by commas"
        value={entry.aliases}
        onChange={(e) => onChange({ aliases: e.target.value })}
      />
      <CheckboxField label="Allow selling below zero" checked={entry.allowNegative} onChange={(c) => onChange({ allowNegative: c })} />
    </div>
  );
}
