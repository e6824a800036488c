// The new-product form: the product, its variants with their sell units
// and opening stock, sent as one request.
import { useRef, useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { Plus } from "lucide-react";
import { toast } from "sonner";
import { categoriesQuery } from "../../api/catalogue";
import { useServerData, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { createProductWrite } from "../../api/inventory";
import type { BaseUnit, NewVariantWithOpening } from "../../api/types";
import { useServerWrite } from "../../api/write";
import { Button } from "../../components/button";
import { Card, CardDescription, CardHeader, CardTitle, Notice } from "../../components/display";
import { useFailureToast } from "../../lib/failure-toast";
import { ProductFields, type ProductEntry } from "./ProductFields";
import { ENTER_NAME, newVariantEntry, renameFirstUnits, splitAliases, validateVariant, type Problems, type VariantEntry } from "./rules";
import { VariantCard } from "./VariantCard";

export const FIX_FIELDS = "Some details need a look. Fix the fields that have a message under them, then save again.";

export default function NewProduct() {
  const [product, setProduct] = useState<ProductEntry>({ name: "", categoryId: "", baseUnit: "piece", allowNegative: false, aliases: "" });
  const [variants, setVariants] = useState<VariantEntry[]>(() => [newVariantEntry("piece")]);
  const [named, setNamed] = useState(false);
  const [problems, setProblems] = useState<Problems>({});
  const [showAlert, setShowAlert] = useState(false);
  const creating = useServerWrite(createProductWrite);
  const busy = creating.busy;
  const firstName = useRef<HTMLInputElement>(null);
  const categories = useServerData(categoriesQuery());
  useFailureToast(categories.error);
  const navigate = useNavigate();
  const stillHere = useStillHere();

  const changeProduct = (next: Partial<ProductEntry>) => {
    if (next.baseUnit !== undefined && next.baseUnit !== product.baseUnit) {
      setVariants((vs) => renameFirstUnits(vs, product.baseUnit, next.baseUnit!));
    }
    setProduct((p) => ({ ...p, ...next }));
  };

  const addVariant = () => {
    setNamed(true);
    setVariants((vs) => [...vs, newVariantEntry(product.baseUnit)]);
    // The name fields appear with this render; the first one takes the focus.
    requestAnimationFrame(() => firstName.current?.focus());
  };

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const found: Problems = {};
    const name = product.name.trim();
    if (name === "") found.name = ENTER_NAME;
    const sent = variants.map((v) => validateVariant(v, product.baseUnit, named, found));
    setProblems(found);
    if (Object.keys(found).length > 0) {
      setShowAlert(true);
      return;
    }
    setShowAlert(false);
    try {
      const made = await creating.run({
        name,
        category_id: product.categoryId || null,
        base_unit: product.baseUnit as BaseUnit,
        allow_negative_stock: product.allowNegative,
        aliases: splitAliases(product.aliases),
        variants: sent as NewVariantWithOpening[],
      });
      if (!stillHere()) return;
      toast.success("Product saved");
      void navigate(`/products/${made.id}`);
    } catch (err) {
      if (stillHere()) toast.error(errorText(err));
    }
  };

  const several = variants.length > 1;
  return (
    <form onSubmit={(e) => void save(e)} noValidate aria-labelledby="new-product-title" className="mx-auto grid max-w-3xl gap-5">
      <h1 id="new-product-title" className="font-sign text-2xl text-green-950">
        New product
      </h1>
      <Card>
        <CardHeader>
          <CardTitle>About the product</CardTitle>
          <CardDescription>Start with the name and how you count it. You can change the name and category later.</CardDescription>
        </CardHeader>
        <ProductFields entry={product} onChange={changeProduct} categories={categories.data ?? []} nameError={problems.name} />
      </Card>
      <Card>
        <CardHeader>
          <CardTitle>Variants</CardTitle>
          <CardDescription>Add a variant for each size or flavour with its own price. One is enough for most products.</CardDescription>
        </CardHeader>
        {variants.map((v, i) => (
          <VariantCard
            key={v.key}
            entry={v}
            n={i + 1}
            base={product.baseUnit}
            named={named}
            several={several}
            problems={problems}
            withOpening
            nameRef={i === 0 ? firstName : undefined}
            onChange={(next) => setVariants((vs) => vs.map((x) => (x.key === v.key ? next : x)))}
            onRemove={several ? () => setVariants((vs) => vs.filter((x) => x.key !== v.key)) : undefined}
          />
        ))}
        <Button variant="outline" className="justify-self-start" onClick={addVariant}>
          <Plus className="size-4" aria-hidden />
          Add variant
        </Button>
      </Card>
      {showAlert ? <Notice kind="alert">{FIX_FIELDS}</Notice> : null}
      <Button type="submit" variant="sun" size="lg" className="justify-self-end" disabled={busy}>
        Save product
      </Button>
    </form>
  );
}
