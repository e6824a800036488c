// The product editor: the product's own fields, each variant with its sell
// units, copying units from another variant, opening stock for a variant
// that has never moved, and adding a variant. Each part saves with its own
// request; every save reloads the product.
import { useState } from "react";
import { Link, useParams } from "react-router";
import { PackageSearch, WifiOff } from "lucide-react";
import { categoriesQuery, productQuery, productsQuery } from "../../api/catalogue";
import { useServerData } from "../../api/data";
import { ApiError } from "../../api/errors";
import { updateProductWrite } from "../../api/inventory";
import type { Product } from "../../api/types";
import { Button, buttonClass } from "../../components/button";
import { Card, CardHeader, CardTitle, CategoryBadge, EmptyState, Skeleton } from "../../components/display";
import { CheckboxField } from "../../components/form";
import { useFailureToast } from "../../lib/failure-toast";
import { ProductFields, type ProductEntry } from "./ProductFields";
import { cardPrefix, ENTER_NAME, splitAliases } from "./rules";
import { useSave } from "./save";
import { NewVariant, VariantEditor } from "./VariantEditor";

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
