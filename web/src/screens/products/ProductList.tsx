// The product list: search, category and inactive filters, and a row per
// product with its lowest price.
import { useState } from "react";
import { Link, useNavigate } from "react-router";
import { PackageOpen, SearchX } from "lucide-react";
import { categoriesQuery, productsQuery } from "../../api/catalogue";
import { useServerData } from "../../api/data";
import { errorText } from "../../api/errors";
import { buttonClass } from "../../components/button";
import { ChoiceChips } from "../../components/choice";
import { Badge, CategoryBadge, EmptyState, Notice, LoadingRows } from "../../components/display";
import { Table, TableBody, TableCell, TableHeadings, TableRow } from "../../components/table";
import { useDebounced } from "../../lib/debounce";
import { cn } from "../../lib/cn";
import { SearchAndCategory } from "../../components/search-filter";
import { priceLine } from "./rules";
import { useFailureToast } from "../../lib/failure-toast";
import { Screen } from "../../components/screen";

export const SEARCH_DELAY_MS = 200;

export default function ProductList() {
  const [search, setSearch] = useState("");
  const [category, setCategory] = useState("");
  const [show, setShow] = useState<"active" | "all">("active");
  const q = useDebounced(search.trim(), SEARCH_DELAY_MS);
  const categories = useServerData(categoriesQuery());
  const filter = { q: q || undefined, category_id: category || undefined, include_inactive: show === "all" || undefined };
  const list = useServerData({ ...productsQuery(filter), placeholderData: (prev) => prev });
  const navigate = useNavigate();
  useFailureToast(list.error);
  useFailureToast(categories.error);
  const filtered = q !== "" || category !== "" || show === "all";

  return (
    <Screen
      name="products"
      heading="Products"
      className="mx-auto grid max-w-5xl gap-5"
      actions={
        <div className="flex gap-2">
          <Link to="/import" className={buttonClass("outline")}>
            Import CSV
          </Link>
          <Link to="/products/new" className={buttonClass("sun")}>
            New product
          </Link>
        </div>
      }
    >
      <SearchAndCategory
        search={search}
        onSearch={setSearch}
        category={category}
        onCategory={setCategory}
        categories={categories.data ?? []}
      />
      <ChoiceChips
        label="Show"
        value={show}
        onChange={setShow}
        options={[
          { value: "active", label: "In use" },
          { value: "all", label: "Include inactive" },
        ]}
      />
      {list.data === undefined ? (
        list.error ? (
          <Notice kind="alert">{errorText(list.error)}</Notice>
        ) : (
          <LoadingRows count={4} />
        )
      ) : list.data.length === 0 ? (
        filtered ? (
          <EmptyState icon={<SearchX className="size-6" aria-hidden />} title="No products match that">
            Try a different name or category, or clear the search.
          </EmptyState>
        ) : (
          <EmptyState
            icon={<PackageOpen className="size-6" aria-hidden />}
            title="No products yet"
            action={
              <div className="flex flex-wrap justify-center gap-2">
                <Link to="/products/new" className={buttonClass("sun")}>
                  Add a product
                </Link>
                <Link to="/import" className={buttonClass("outline")}>
                  Import from Excel
                </Link>
              </div>
            }
          >
            Add your first product, or import a list from Excel. Each product gets a price and, if you like, its opening stock.
          </EmptyState>
        )
      ) : (
        <Table aria-label="Products">
          <TableHeadings columns={["Product", "Category", "Variants", "Price"]} />
          <TableBody>
            {list.data.map((p) => (
              <TableRow
                key={p.id}
                className={cn("cursor-pointer", !p.active && "text-ink-soft")}
                onClick={() => void navigate(`/products/${p.id}`)}
              >
                <TableCell>
                  <span className="flex items-center gap-3">
                    <CategoryBadge name={p.category_name} />
                    <Link to={`/products/${p.id}`} className="font-semibold hover:underline" onClick={(e) => e.stopPropagation()}>
                      {p.name}
                    </Link>
                    {p.active ? null : <Badge variant="outline">Inactive</Badge>}
                  </span>
                </TableCell>
                <TableCell>{p.category_name || "No category"}</TableCell>
                <TableCell>{p.variants.filter((v) => v.active).length}</TableCell>
                <TableCell className="tabular-nums">{priceLine(p)}</TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
      )}
    </Screen>
  );
}
