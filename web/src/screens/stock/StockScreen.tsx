// Stock levels with their value, for every role; owners and managers also
// adjust and count stock and read a variant's movements, and the owner can
// rebuild the on-hand counts from the ledger.
import { useState } from "react";
import { Link, useSearchParams } from "react-router";
import { PackageOpen, SearchX, TriangleAlert } from "lucide-react";
import { toast } from "sonner";
import { categoriesQuery } from "../../api/catalogue";
import { useServerData, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { rebuildStockWrite, stockQuery } from "../../api/stock";
import type { StockRow } from "../../api/types";
import { useServerWrite } from "../../api/write";
import { useAuth } from "../../auth/AuthProvider";
import { Button, buttonClass } from "../../components/button";
import { ChoiceChips } from "../../components/choice";
import { CategoryBadge, EmptyState, Money, Notice, LoadingRows, StatusMark } from "../../components/display";
import { Table, TableBody, TableCell, TableFooter, TableHeadings, TableRow, numeric } from "../../components/table";
import { useDebounced } from "../../lib/debounce";
import { useFailureToast } from "../../lib/failure-toast";
import { formatQuantityWithUnit } from "../../money/money";
import { SearchAndCategory } from "../../components/search-filter";
import { AdjustDialog } from "./AdjustDialog";
import { HistorySheet } from "./HistorySheet";
import { itemLabel, levelOf } from "./rules";
import { Screen } from "../../components/screen";

export const SEARCH_DELAY_MS = 200;

type Open = null | { kind: "adjust" | "history"; row: StockRow };

export default function StockScreen() {
  const { user } = useAuth();
  const role = user?.role ?? "cashier";
  const staff = role === "owner" || role === "manager";
  const [params] = useSearchParams();
  const onlyVariant = params.get("variant") ?? "";
  const [search, setSearch] = useState("");
  const [category, setCategory] = useState("");
  const [show, setShow] = useState<"all" | "low">(params.get("low") === "1" ? "low" : "all");
  const [open, setOpen] = useState<Open>(null);
  const q = useDebounced(search.trim(), SEARCH_DELAY_MS);
  const categories = useServerData(categoriesQuery());
  const stock = useServerData({
    ...stockQuery({ q: q || undefined, category_id: category || undefined, low_only: show === "low" || undefined }),
    placeholderData: (prev) => prev,
  });
  useFailureToast(stock.error);
  useFailureToast(categories.error);

  const rows = stock.data?.rows ?? [];
  const shown = onlyVariant === "" ? rows : rows.filter((r) => r.variant_id === onlyVariant);
  const totals = stock.data?.totals;

  return (
    <Screen
      name="stock"
      heading="Stock"
      className="mx-auto grid max-w-6xl gap-5"
      actions={
        <div className="flex flex-wrap gap-2">
          {staff ? (
            <Link to="/receive" className={buttonClass("sun")}>
              Receive stock
            </Link>
          ) : null}
          {role === "owner" ? <Rebuild /> : null}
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
          { value: "all", label: "All items" },
          { value: "low", label: "Running low" },
        ]}
      />
      {stock.data === undefined ? (
        stock.error ? (
          <Notice kind="alert">{errorText(stock.error)}</Notice>
        ) : (
          <LoadingRows count={4} />
        )
      ) : shown.length === 0 ? (
        show === "low" ? (
          <EmptyState icon={<TriangleAlert className="size-6" aria-hidden />} title="Nothing is at its reorder level">
            Items at or below their reorder level show up here, so you can buy more before they run out.
          </EmptyState>
        ) : q !== "" || category !== "" || onlyVariant !== "" ? (
          <EmptyState icon={<SearchX className="size-6" aria-hidden />} title="No stock matches that">
            Try a different name or category, or clear the search.
          </EmptyState>
        ) : (
          <EmptyState
            icon={<PackageOpen className="size-6" aria-hidden />}
            title="No stock yet"
            action={
              staff ? (
                <Link to="/products/new" className={buttonClass("sun")}>
                  Add a product
                </Link>
              ) : undefined
            }
          >
            Add your first product, or import a list from Excel. Stock you receive shows here with how much is on the shelf.
          </EmptyState>
        )
      ) : (
        <Table aria-label="Stock">
          <TableHeadings
            columns={[
              "Item",
              "Level",
              "On hand",
              "Reorder at",
              staff && numeric("Value at cost"),
              numeric("Value at price"),
              staff && "Actions",
            ]}
          />
          <TableBody>
            {shown.map((r) => (
              <TableRow key={r.variant_id}>
                <TableCell>
                  <span className="flex items-center gap-3">
                    <CategoryBadge name={r.category_name} />
                    <span className="font-semibold">{itemLabel(r, rows)}</span>
                  </span>
                </TableCell>
                <TableCell>
                  <StatusMark status={levelOf(r)} />
                </TableCell>
                <TableCell className="tabular-nums">{r.on_hand_display}</TableCell>
                <TableCell className="tabular-nums">
                  {r.reorder_level_milli > 0 ? (
                    formatQuantityWithUnit(r.reorder_level_milli, r.base_unit)
                  ) : (
                    <span className="text-ink-soft">Not set</span>
                  )}
                </TableCell>
                {staff ? (
                  <TableCell className="text-right">
                    <Amount pesewas={r.value_at_cost_pesewas} />
                  </TableCell>
                ) : null}
                <TableCell className="text-right">
                  <Money pesewas={r.value_at_price_pesewas} />
                </TableCell>
                {staff ? (
                  <TableCell>
                    <span className="flex gap-1">
                      <Button variant="outline" size="sm" onClick={() => setOpen({ kind: "adjust", row: r })}>
                        Adjust
                      </Button>
                      <Button variant="ghost" size="sm" onClick={() => setOpen({ kind: "history", row: r })}>
                        History
                      </Button>
                    </span>
                  </TableCell>
                ) : null}
              </TableRow>
            ))}
          </TableBody>
          {totals ? (
            <TableFooter>
              <TableRow>
                <TableCell colSpan={4}>Totals</TableCell>
                {staff ? (
                  <TableCell className="text-right">
                    <Amount pesewas={totals.value_at_cost_pesewas} />
                  </TableCell>
                ) : null}
                <TableCell className="text-right">
                  <Money pesewas={totals.value_at_price_pesewas} />
                </TableCell>
                {staff ? <TableCell /> : null}
              </TableRow>
            </TableFooter>
          ) : null}
        </Table>
      )}
      {open?.kind === "adjust" ? <AdjustDialog row={open.row} onClose={() => setOpen(null)} /> : null}
      {open?.kind === "history" ? <HistorySheet row={open.row} label={itemLabel(open.row, rows)} onClose={() => setOpen(null)} /> : null}
    </Screen>
  );
}

function Amount({ pesewas }: { pesewas: number | undefined }) {
  return pesewas === undefined ? <span className="text-ink-soft">Hidden</span> : <Money pesewas={pesewas} />;
}

function Rebuild() {
  const [confirming, setConfirming] = useState(false);
  const stillHere = useStillHere();
  const rebuilding = useServerWrite(rebuildStockWrite);
  const rebuild = async () => {
    setConfirming(false);
    try {
      const r = await rebuilding.run();
      if (stillHere()) toast.success(`Checked ${r.checked} items, fixed ${r.fixed.length}`);
    } catch (e) {
      if (stillHere()) toast.error(errorText(e));
    }
  };
  if (!confirming) {
    return (
      <Button variant="outline" onClick={() => setConfirming(true)}>
        Rebuild from ledger
      </Button>
    );
  }
  return (
    <div className="grid max-w-md gap-2">
      <p className="text-sm">
        This re-checks every item's count against its movements and fixes any that drifted. It is safe, and sales can carry on.
      </p>
      <div className="flex gap-2">
        <Button variant="destructive" onClick={() => void rebuild()}>
          Confirm rebuild
        </Button>
        <Button variant="ghost" onClick={() => setConfirming(false)}>
          Cancel
        </Button>
      </div>
    </div>
  );
}
