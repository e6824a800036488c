// One variant in the product editor (its name, SKU, reorder level and
// units), its opening stock while it has never moved, and adding a variant.
import { useState } from "react";
import { Link } from "react-router";
import { Plus } from "lucide-react";
import { addVariantWrite, updateVariantWrite } from "../../api/inventory";
import { recordOpeningWrite } from "../../api/stock";
import type { Product, Variant } from "../../api/types";
import { Button } from "../../components/button";
import { Badge, Card } from "../../components/display";
import { Field } from "../../components/form";
import { formatMoney, formatQuantity, formatQuantityWithUnit, parseQuantity } from "../../money/money";
import {
  ENTER_QTY,
  newVariantEntry,
  readOpening,
  unitName,
  validateVariant,
  type Problems,
  type UnitEntry,
  type VariantEntry,
} from "./rules";
import { OpeningFields, VariantCard } from "./VariantCard";
import { useSave } from "./save";
import { CopyUnits, Units } from "./UnitsEditor";

export function VariantEditor({
  product,
  variant,
  prefix,
  others,
}: {
  product: Product;
  variant: Variant;
  prefix: string;
  others: Product[];
}) {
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

export function NewVariant({ product }: { product: Product }) {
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
