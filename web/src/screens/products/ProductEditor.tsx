// The product editor: the product's own fields, each variant with its sell
// units, copying units from another variant, opening stock for a variant
// that has never moved, and adding a variant. Each part saves with its own
// request; every save reloads the product.
import { useState } from "react";
import { Link, useParams } from "react-router";
import { PackageSearch, Plus, WifiOff } from "lucide-react";
import { toast } from "sonner";
import { categoriesQuery, productQuery, productsQuery } from "../../api/catalogue";
import { useServerData, useStillHere } from "../../api/data";
import { ApiError, errorText } from "../../api/errors";
import {
  addUnitWrite,
  addVariantWrite,
  copyUnitsWrite,
  updateProductWrite,
  updateUnitWrite,
  updateVariantWrite,
} from "../../api/inventory";
import { recordOpeningWrite } from "../../api/stock";
import type { CatalogueUnit, Product, Variant } from "../../api/types";
import { useServerWrite, type Write } from "../../api/write";
import { Button, buttonClass } from "../../components/button";
import { Badge, Card, CardHeader, CardTitle, CategoryBadge, EmptyState, Skeleton } from "../../components/display";
import { CheckboxField, Field, Select } from "../../components/form";
import { useFailureToast } from "../../lib/failure-toast";
import { formatAmountPlain, formatMoney, formatQuantity, formatQuantityWithUnit, parseQuantity } from "../../money/money";
import { ProductFields, type ProductEntry } from "./ProductFields";
import {
  cardPrefix,
  ENTER_NAME,
  ENTER_QTY,
  newVariantEntry,
  readOpening,
  splitAliases,
  unitName,
  validateUnit,
  validateVariant,
  type Problems,
  type UnitEntry,
  type VariantEntry,
} from "./rules";
import { OpeningFields, VariantCard } from "./VariantCard";

// Runs a save: one at a time, its toast on success (once the product has
// been asked for again), the server's message on failure.
function useSave<A, T>(w: Write<A, T>) {
  const saving = useServerWrite(w);
  const stillHere = useStillHere();
  const run = async (args: A, done: string, after?: () => void): Promise<boolean> => {
    try {
      await saving.run(args);
      if (stillHere()) {
        toast.success(done);
        after?.();
      }
      return true;
    } catch (e) {
      if (stillHere()) toast.error(errorText(e));
      return false;
    }
  };
  return { busy: saving.busy, run };
}

interface StoredEntry extends ProductEntry {
  active: boolean;
}

function entryOf(p: Product): StoredEntry {
  return {
    name: p.name,
    categoryId: p.category_id ?? "",
    baseUnit: p.base_unit,
    allowNegative: p.allow_negative_stock,
    aliases: p.aliases.join(", "),
    active: p.active,
  };
}

// A fresh answer refills the fields the user has left as they were, and
// keeps what they are in the middle of typing.
export function refill(typed: StoredEntry, before: StoredEntry, after: StoredEntry): StoredEntry {
  const out = { ...typed } as Record<keyof StoredEntry, unknown>;
  for (const k of Object.keys(after) as (keyof StoredEntry)[]) if (typed[k] === before[k]) out[k] = after[k];
  return out as unknown as StoredEntry;
}

// A new editor for each product id.
export default function ProductEditorRoute() {
  const { id = "" } = useParams();
  return <ProductEditor key={id} id={id} />;
}

function ProductEditor({ id }: { id: string }) {
  const product = useServerData(productQuery(id));
  const categories = useServerData(categoriesQuery());
  const others = useServerData(productsQuery());
  useFailureToast(product.error);
  useFailureToast(categories.error);

  if (product.data === undefined) {
    if (product.error) {
      const gone = product.error instanceof ApiError && product.error.status === 404;
      const back = (
        <Link to="/products" className={buttonClass("outline")}>
          Back to products
        </Link>
      );
      return gone ? (
        <EmptyState icon={<PackageSearch className="size-6" aria-hidden />} title="Product not found." level={2} action={back}>
          It may have been removed, or the link is old. Go back to the list to find it.
        </EmptyState>
      ) : (
        <EmptyState
          icon={<WifiOff className="size-6" aria-hidden />}
          title="Couldn't load this product."
          action={
            <div className="flex gap-2">
              <Button onClick={() => void product.refetch()}>Try again</Button>
              {back}
            </div>
          }
        >
          Check that the shop computer is on, then try again. Nothing you typed here was lost.
        </EmptyState>
      );
    }
    return (
      <div className="mx-auto grid max-w-3xl gap-4">
        <p className="sr-only" role="status">
          Loading
        </p>
        <Skeleton className="h-10 w-64" />
        <Skeleton className="h-64" />
        <Skeleton className="h-48" />
      </div>
    );
  }
  return <Editor product={product.data} categories={categories.data ?? []} others={others.data ?? []} />;
}

function Editor({
  product,
  categories,
  others,
}: {
  product: Product;
  categories: { id: string; name: string; active: boolean }[];
  others: Product[];
}) {
  const [seen, setSeen] = useState(product);
  const [stored, setStored] = useState(() => entryOf(product));
  const [entry, setEntry] = useState(stored);
  const [nameError, setNameError] = useState<string>();
  const save = useSave(updateProductWrite);
  if (seen !== product) {
    const next = entryOf(product);
    setSeen(product);
    setStored(next);
    setEntry(refill(entry, stored, next));
  }
  const chosen = categories.find((c) => c.id === entry.categoryId);

  const saveProduct = () => {
    const name = entry.name.trim();
    if (name === "") {
      setNameError(ENTER_NAME);
      return;
    }
    setNameError(undefined);
    void save.run(
      {
        id: product.id,
        body: {
          name,
          category_id: entry.categoryId || null,
          allow_negative_stock: entry.allowNegative,
          active: entry.active,
          aliases: splitAliases(entry.aliases),
        },
      },
      "Product saved",
    );
  };

  const several = product.variants.length > 1;
  return (
    <div className="mx-auto grid max-w-3xl gap-5">
      <div className="flex items-center gap-3">
        <CategoryBadge name={chosen?.name ?? ""} />
        <h1 className="font-sign text-2xl text-green-950">{product.name}</h1>
      </div>
      <Card>
        <CardHeader>
          <CardTitle>About the product</CardTitle>
        </CardHeader>
        <form
          noValidate
          className="grid gap-4"
          onSubmit={(e) => {
            e.preventDefault();
            saveProduct();
          }}
        >
          <ProductFields
            entry={entry}
            onChange={(next) => setEntry((e) => ({ ...e, ...next }))}
            categories={categories}
            nameError={nameError}
            baseFixed
          />
          <CheckboxField
            label="Active"
            checked={entry.active}
            onChange={(active) => setEntry((e) => ({ ...e, active }))}
            note="Turn this off to hide the product from the till without losing its history."
          />
          <Button type="submit" className="justify-self-start" disabled={save.busy}>
            Save product
          </Button>
        </form>
      </Card>
      <Card>
        <CardHeader>
          <CardTitle>Variants</CardTitle>
        </CardHeader>
        {product.variants.map((v, i) => (
          <VariantEditor key={v.id} product={product} variant={v} prefix={cardPrefix(i + 1, several)} others={others} />
        ))}
        <NewVariant product={product} />
      </Card>
    </div>
  );
}

function VariantEditor({ product, variant, prefix, others }: { product: Product; variant: Variant; prefix: string; others: Product[] }) {
  const [name, setName] = useState(variant.name);
  const [sku, setSku] = useState(variant.sku ?? "");
  const [reorder, setReorder] = useState(variant.reorder_level_milli > 0 ? formatQuantity(variant.reorder_level_milli) : "");
  const [reorderError, setReorderError] = useState<string>();
  const save = useSave(updateVariantWrite);
  const word = unitName(product.base_unit);

  const send = (active: boolean) => {
    let level = 0;
    if (reorder.trim() !== "") {
      try {
        level = parseQuantity(reorder);
      } catch (e) {
        setReorderError((e as Error).message);
        return;
      }
    }
    setReorderError(undefined);
    const trimmed = sku.trim();
    void save.run(
      { id: variant.id, body: { name: name.trim(), sku: trimmed === "" ? null : trimmed, reorder_level_milli: level, active } },
      "Variant saved",
    );
  };

  return (
    <Card size="sm" data-variant-id={variant.id}>
      <div className="flex flex-wrap items-center gap-2">
        <h3 className="font-semibold">{variant.name || product.name}</h3>
        {variant.active ? null : <Badge variant="outline">Inactive</Badge>}
      </div>
      <div className="grid items-start gap-3 sm:grid-cols-3">
        <Field label={`${prefix}Variant name`} value={name} disabled={!variant.active} onChange={(e) => setName(e.target.value)} />
        <Field label={`${prefix}SKU`} value={sku} disabled={!variant.active} onChange={(e) => setSku(e.target.value)} />
        <Field
          label={`${prefix}Reorder level`}
          hint={`In ${word}`}
          inputMode="decimal"
          value={reorder}
          error={reorderError}
          disabled={!variant.active}
          onChange={(e) => setReorder(e.target.value)}
        />
      </div>
      <div className="flex flex-wrap gap-2">
        {variant.active ? (
          <>
            <Button variant="secondary" disabled={save.busy} onClick={() => send(true)}>
              Save variant
            </Button>
            {product.variants.length > 1 ? (
              <Button variant="destructive" disabled={save.busy} onClick={() => send(false)}>
                Deactivate variant
              </Button>
            ) : null}
          </>
        ) : (
          <Button variant="outline" disabled={save.busy} onClick={() => send(true)}>
            Reactivate
          </Button>
        )}
      </div>
      {variant.active ? (
        <>
          <Units product={product} variant={variant} prefix={prefix} />
          <CopyUnits product={product} variant={variant} others={others} />
          <Stock product={product} variant={variant} prefix={prefix} />
        </>
      ) : null}
    </Card>
  );
}

function Units({ product, variant, prefix }: { product: Product; variant: Variant; prefix: string }) {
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

function CopyUnits({ product, variant, others }: { product: Product; variant: Variant; others: Product[] }) {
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

function Stock({ product, variant, prefix }: { product: Product; variant: Variant; prefix: string }) {
  const word = unitName(product.base_unit);
  const [opening, setOpening] = useState({ key: variant.id, openingQty: "", openingUnit: "", openingCost: "" });
  const [problems, setProblems] = useState<Problems>({});
  const save = useSave(recordOpeningWrite);
  const units: UnitEntry[] = variant.units
    .filter((u) => u.active)
    .map((u) => ({ key: u.id, name: u.name, factor: formatQuantity(u.factor_milli), price: "", isDefault: u.is_default }));

  const set = () => {
    if (units.length === 0) return;
    const found: Problems = {};
    if (opening.openingQty.trim() === "") {
      found[`${variant.id}.openingQty`] = ENTER_QTY;
      setProblems(found);
      return;
    }
    const record = readOpening(variant.id, opening.openingQty, opening.openingCost, units, opening.openingUnit, found);
    setProblems(found);
    if (record) void save.run({ variant_id: variant.id, ...record }, "Opening stock saved");
  };

  return (
    <div className="grid gap-3">
      <h4 className="font-semibold">Stock</h4>
      {variant.has_movements ? (
        <p>
          {"On hand: " + formatQuantityWithUnit(variant.on_hand_milli, word)}
          {variant.avg_cost_pesewas_per_base !== undefined
            ? ` (avg cost ${formatMoney(variant.avg_cost_pesewas_per_base)} per ${word})`
            : ""}{" "}
          <Link to={`/stock?variant=${encodeURIComponent(variant.id)}`} className="font-semibold text-green-800 underline">
            View stock history
          </Link>
        </p>
      ) : (
        <>
          <OpeningFields
            entry={opening}
            onChange={(v) =>
              setOpening({ key: variant.id, openingQty: v.openingQty, openingUnit: v.openingUnit, openingCost: v.openingCost })
            }
            base={product.base_unit}
            prefix={prefix}
            problems={problems}
            units={units}
          />
          <Button variant="secondary" className="justify-self-start" disabled={save.busy} onClick={set}>
            Set opening stock
          </Button>
        </>
      )}
    </div>
  );
}

function NewVariant({ product }: { product: Product }) {
  const [entry, setEntry] = useState<VariantEntry | null>(null);
  const [problems, setProblems] = useState<Problems>({});
  const save = useSave(addVariantWrite);
  const n = product.variants.length + 1;
  const send = () => {
    if (!entry) return;
    const found: Problems = {};
    const body = validateVariant({ ...entry, openingQty: "" }, product.base_unit, true, found);
    setProblems(found);
    if (body) void save.run({ productId: product.id, body }, "Variant added", () => setEntry(null));
  };
  return (
    <div className="grid gap-3">
      {entry ? (
        <>
          <VariantCard
            entry={entry}
            onChange={setEntry}
            base={product.base_unit}
            n={n}
            named
            several
            problems={problems}
            withOpening={false}
            onRemove={() => setEntry(null)}
          />
          <Button className="justify-self-start" disabled={save.busy} onClick={send}>
            Save new variant
          </Button>
        </>
      ) : (
        <Button variant="outline" className="justify-self-start" onClick={() => setEntry(newVariantEntry(product.base_unit))}>
          <Plus className="size-4" aria-hidden />
          Add variant
        </Button>
      )}
      {product.variants.length === 1 ? <p className="text-sm text-ink-soft">Once there are two variants, each needs a name.</p> : null}
    </div>
  );
}
