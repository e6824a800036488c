// A variant's sell units in the product editor: each unit's fields and
// save, adding a unit, and copying the units of another variant.
import { useState } from "react";
import { Plus } from "lucide-react";
import { addUnitWrite, copyUnitsWrite, updateUnitWrite } from "../../api/inventory";
import type { CatalogueUnit, Product, Variant } from "../../api/types";
import { Button } from "../../components/button";
import { Badge } from "../../components/display";
import { Field, Select } from "../../components/form";
import { formatAmountPlain, formatQuantity } from "../../money/money";
import { unitName, validateUnit, type Problems, type UnitEntry } from "./rules";
import { useSave } from "./save";

export function Units({ product, variant, prefix }: { product: Product; variant: Variant; prefix: string }) {
  const [adding, setAdding] = useState(false);
  const word = unitName(product.base_unit);
  return (
    <div className="grid gap-3">
      <h4 className="font-semibold">Units</h4>
      <ul className="grid gap-3">
        {variant.units.map((u, i) => (
          <UnitRow key={`${u.id}:${u.is_default}:${u.active}`} unit={u} label={`${prefix}Unit ${i + 1}`} base={product.base_unit} />
        ))}
      </ul>
      {adding ? (
        <NewUnit variant={variant} base={product.base_unit} prefix={prefix} word={word} onClose={() => setAdding(false)} />
      ) : (
        <Button variant="outline" size="sm" className="justify-self-start" onClick={() => setAdding(true)}>
          <Plus className="size-4" aria-hidden />
          New unit
        </Button>
      )}
    </div>
  );
}

function UnitInputs({
  label,
  word,
  value,
  onChange,
  problems,
  disabled,
  srOnly,
}: {
  label: string;
  word: string;
  value: Omit<UnitEntry, "key" | "isDefault">;
  onChange: (v: Partial<UnitEntry>) => void;
  problems: Problems;
  disabled?: boolean;
  srOnly: boolean;
}) {
  return (
    <div className="grid items-start gap-2 sm:grid-cols-3">
      <Field
        label={`${label} name`}
        srOnlyLabel={srOnly}
        placeholder="Name"
        value={value.name}
        disabled={disabled}
        error={problems["u.name"]}
        onChange={(e) => onChange({ name: e.target.value })}
      />
      <Field
        label={`${label} ${word} in one`}
        srOnlyLabel={srOnly}
        placeholder={`${word} in one`}
        inputMode="decimal"
        value={value.factor}
        disabled={disabled}
        error={problems["u.factor"]}
        onChange={(e) => onChange({ factor: e.target.value })}
      />
      <Field
        label={`${label} price`}
        srOnlyLabel={srOnly}
        placeholder="Price"
        inputMode="decimal"
        value={value.price}
        disabled={disabled}
        error={problems["u.price"]}
        onChange={(e) => onChange({ price: e.target.value })}
      />
    </div>
  );
}

function UnitRow({ unit, label, base }: { unit: CatalogueUnit; label: string; base: string }) {
  const [typed, setTyped] = useState({
    name: unit.name,
    factor: formatQuantity(unit.factor_milli),
    price: formatAmountPlain(unit.price_pesewas),
  });
  const [problems, setProblems] = useState<Problems>({});
  const save = useSave(updateUnitWrite);
  const word = unitName(base);

  const send = (isDefault: boolean, active: boolean) => {
    const found: Problems = {};
    const body = validateUnit({ ...typed, isDefault }, "u", base, found);
    setProblems(found);
    if (!body) return;
    void save.run({ id: unit.id, body: { ...body, active } }, "Unit saved");
  };

  return (
    <li className="grid gap-2 rounded-[var(--radius)] border border-green-900/10 p-3">
      <UnitInputs
        label={label}
        word={word}
        value={typed}
        onChange={(v) => setTyped((t) => ({ ...t, ...v }))}
        problems={problems}
        disabled={!unit.active}
        srOnly
      />
      <div className="flex flex-wrap items-center gap-2">
        {unit.active ? (
          <>
            {unit.is_default ? (
              <Badge variant="secondary">Default</Badge>
            ) : (
              <Button variant="ghost" size="sm" disabled={save.busy} onClick={() => send(true, true)}>
                Make default
              </Button>
            )}
            <Button variant="secondary" size="sm" disabled={save.busy} onClick={() => send(unit.is_default, true)}>
              Save unit
            </Button>
            {unit.is_default ? null : (
              <Button variant="destructive" size="sm" disabled={save.busy} onClick={() => send(false, false)}>
                Deactivate
              </Button>
            )}
          </>
        ) : (
          <>
            <Badge variant="outline">Inactive</Badge>
            <Button variant="outline" size="sm" disabled={save.busy} onClick={() => send(unit.is_default, true)}>
              Reactivate
            </Button>
          </>
        )}
      </div>
    </li>
  );
}

function NewUnit({
  variant,
  base,
  prefix,
  word,
  onClose,
}: {
  variant: Variant;
  base: string;
  prefix: string;
  word: string;
  onClose: () => void;
}) {
  const [typed, setTyped] = useState({ name: "", factor: "", price: "" });
  const [problems, setProblems] = useState<Problems>({});
  const save = useSave(addUnitWrite);
  const add = () => {
    const found: Problems = {};
    const body = validateUnit({ ...typed, isDefault: false }, "u", base, found);
    setProblems(found);
    if (body) void save.run({ variantId: variant.id, body }, "Unit added", onClose);
  };
  return (
    <div className="grid gap-2 rounded-[var(--radius)] border border-dashed border-green-900/25 p-3">
      <UnitInputs
        label={`${prefix}New unit`}
        word={word}
        value={typed}
        onChange={(v) => setTyped((t) => ({ ...t, ...v }))}
        problems={problems}
        srOnly={false}
      />
      <div className="flex gap-2">
        <Button variant="secondary" size="sm" disabled={save.busy} onClick={add}>
          Add unit
        </Button>
        <Button variant="ghost" size="sm" onClick={onClose}>
          Cancel
        </Button>
      </div>
    </div>
  );
}

// The variants whose units can be copied here: this product's other
// active variants, then those of other active products counted the same way.
export function copySources(product: Product, variant: Variant, others: Product[]): { id: string; label: string }[] {
  const out = product.variants.filter((v) => v.active && v.id !== variant.id).map((v) => ({ id: v.id, label: v.name || product.name }));
  for (const p of others) {
    if (p.id === product.id || !p.active || p.base_unit !== product.base_unit) continue;
    for (const v of p.variants) if (v.active) out.push({ id: v.id, label: v.name ? `${p.name} · ${v.name}` : p.name });
  }
  return out;
}

export function CopyUnits({ product, variant, others }: { product: Product; variant: Variant; others: Product[] }) {
  const save = useSave(copyUnitsWrite);
  const sources = copySources(product, variant, others);
  if (sources.length === 0) return null;
  return (
    <Select
      aria-label="Copy units from…"
      value=""
      disabled={save.busy}
      onChange={(e) => {
        const from = e.target.value;
        if (from !== "") void save.run({ variantId: variant.id, fromVariantId: from }, "Units copied");
      }}
    >
      <option value="">Copy units from…</option>
      {sources.map((s) => (
        <option key={s.id} value={s.id}>
          {s.label}
        </option>
      ))}
    </Select>
  );
}
