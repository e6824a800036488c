// The product's own fields, shared by the new-product form and the editor:
// name, category (with adding a category on the spot), base unit, aliases
// and selling below zero.
import { useState, type Ref } from "react";
import { toast } from "sonner";
import { useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { createCategoryWrite } from "../../api/inventory";
import { useServerWrite } from "../../api/write";
import type { Category } from "../../api/types";
import { Button } from "../../components/button";
import { CategoryBadge } from "../../components/display";
import { CheckboxField, Field, SelectField } from "../../components/form";
import { baseUnits } from "./rules";

export interface ProductEntry {
  name: string;
  categoryId: string;
  baseUnit: string;
  allowNegative: boolean;
  aliases: string;
}

const NEW_CATEGORY = "new-category";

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
