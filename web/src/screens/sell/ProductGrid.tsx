// The catalogue as tiles, by category, with one tile in the tab order and
// the arrow keys moving between them.
import { memo, useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Link } from "react-router";
import { PackageOpen, SearchX } from "lucide-react";
import { defaultUnit } from "../../cart/cart";
import { CategoryBadge, EmptyState, Skeleton, StatusMark } from "../../components/display";
import { Button } from "../../components/button";
import { formatMoney } from "../../money/money";
import type { CatalogueItem } from "../../money/types";
import { cn } from "../../lib/cn";
import type { ItemList } from "../../search/lookup";
import { stockMark, type DisplayName } from "../../search/search";

export const PAGE_TILES = 60;

// Drawn again only when what it shows changes, not at every key typed.
export const ProductGrid = memo(function ProductGrid({
  items,
  loading,
  emptyCatalogue,
  search,
  filter,
  name,
  onAdd,
  canAddProducts = false,
}: {
  items: ItemList;
  loading: boolean;
  emptyCatalogue: boolean;
  search: string;
  filter: string;
  name: (item: CatalogueItem) => DisplayName;
  onAdd: (item: CatalogueItem) => void;
  // Whether the user may open the products and import screens the empty
  // catalogue points to.
  canAddProducts?: boolean;
}) {
  const [shown, setShown] = useState(PAGE_TILES);
  const [focus, setFocus] = useState(0);
  const gridRef = useRef<HTMLUListElement>(null);
  const tiles = useRef<(HTMLButtonElement | null)[]>([]);
  const focusAfter = useRef<number | null>(null);

  // A new category or search starts from the first page.
  const [shownFor, setShownFor] = useState(filter);
  if (shownFor !== filter) {
    setShownFor(filter);
    setShown(PAGE_TILES);
    setFocus(0);
  }
  useEffect(() => {
    if (focusAfter.current !== null) {
      tiles.current[focusAfter.current]?.focus();
      focusAfter.current = null;
    }
  });

  const count = Math.min(items.length, shown);
  const move = useCallback(
    (e: KeyboardEvent, i: number) => {
      let next: number;
      switch (e.key) {
        case "ArrowRight":
          next = i + 1;
          break;
        case "ArrowLeft":
          next = i - 1;
          break;
        case "ArrowDown":
          next = i + columns(gridRef.current);
          break;
        case "ArrowUp":
          next = i - columns(gridRef.current);
          break;
        case "Home":
          next = 0;
          break;
        case "End":
          next = count - 1;
          break;
        default:
          return;
      }
      e.preventDefault();
      if (next < 0 || next >= count) return;
      setFocus(next);
      tiles.current[next]?.focus();
    },
    [count],
  );
  const setTile = useCallback((i: number, el: HTMLButtonElement | null) => {
    tiles.current[i] = el;
  }, []);

  if (loading) {
    return (
      <div>
        <p className="sr-only" role="status">
          Loading
        </p>
        <div className="grid grid-cols-[repeat(auto-fill,minmax(10.5rem,1fr))] gap-3">
          {Array.from({ length: 12 }, (_, i) => (
            <Skeleton key={i} className="h-32" />
          ))}
        </div>
      </div>
    );
  }
  if (emptyCatalogue) {
    return (
      <EmptyState icon={<PackageOpen className="size-6" aria-hidden />} title="No products yet">
        {canAddProducts ? (
          <>
            Add your first product on the{" "}
            <Link to="/products" className="font-semibold text-green-800 underline">
              Products page
            </Link>
            , or{" "}
            <Link to="/import" className="font-semibold text-green-800 underline">
              import a list from Excel
            </Link>
            .
          </>
        ) : (
          "Add your first product on the Products page, or import a list from Excel."
        )}
      </EmptyState>
    );
  }
  if (items.length === 0) {
    return (
      <EmptyState
        icon={<SearchX className="size-6" aria-hidden />}
        title={search.trim() !== "" ? `Nothing matches "${search}"` : "Nothing in this category"}
      >
        Check the spelling, or try the product's alias or SKU.
      </EmptyState>
    );
  }

  const visible = items.slice(0, shown);
  const at = Math.min(focus, visible.length - 1);

  return (
    <div className="grid gap-3">
      <ul ref={gridRef} aria-label="Products" className="grid grid-cols-[repeat(auto-fill,minmax(10.5rem,1fr))] gap-3">
        {visible.map((item, i) => (
          <Tile
            key={item.variant_id}
            item={item}
            index={i}
            focused={i === at}
            name={name}
            onAdd={onAdd}
            onFocusAt={setFocus}
            onKey={move}
            setTile={setTile}
          />
        ))}
      </ul>
      {items.length > shown ? (
        <Button
          variant="outline"
          className="justify-self-center"
          onClick={() => {
            focusAfter.current = shown;
            setShown(shown + PAGE_TILES);
          }}
        >
          Show more ({items.length - shown} more)
        </Button>
      ) : null}
    </div>
  );
});

function columns(grid: HTMLUListElement | null): number {
  if (!grid) return 1;
  return Math.max(1, getComputedStyle(grid).gridTemplateColumns.split(" ").filter(Boolean).length);
}

// One tile, drawn again only when its own item, name or focus changes: the
// first tiles often stay the same as a search narrows.
const Tile = memo(function Tile({
  item,
  index,
  focused,
  name,
  onAdd,
  onFocusAt,
  onKey,
  setTile,
}: {
  item: CatalogueItem;
  index: number;
  focused: boolean;
  name: (item: CatalogueItem) => DisplayName;
  onAdd: (item: CatalogueItem) => void;
  onFocusAt: (i: number) => void;
  onKey: (e: KeyboardEvent, i: number) => void;
  setTile: (i: number, el: HTMLButtonElement | null) => void;
}) {
  const d = name(item);
  const unit = defaultUnit(item);
  const price = unit ? formatMoney(unit.price_pesewas) : "";
  const mark = stockMark(item);
  const label = `${d.variant ? `${d.name} ${d.variant}` : d.name}, ${price}${mark === "out" ? ", out of stock" : mark === "low" ? ", low stock" : ""}`;
  // A tile out of sight is not laid out or painted until it scrolls near:
  // of the page of tiles, a screen shows a few rows. Flex boxes inside, not
  // grids: a grid in a grid's row is laid out again for each pass of the
  // outer one, which made drawing a page of tiles take a slow computer
  // hundreds of milliseconds.
  return (
    <li className="flex [contain-intrinsic-size:auto_10.5rem_auto_8rem] [content-visibility:auto]">
      <button
        ref={(el) => setTile(index, el)}
        type="button"
        aria-label={label}
        tabIndex={focused ? 0 : -1}
        onClick={() => onAdd(item)}
        onFocus={() => onFocusAt(index)}
        onKeyDown={(e) => onKey(e, index)}
        className={cn(
          "flex min-h-32 flex-1 flex-col gap-2 rounded-[var(--radius)] border border-green-900/15 bg-paper-light p-3 text-left",
          "outline-none hover:border-green-600 focus-visible:ring-3 focus-visible:ring-green-600/50 active:scale-[0.98] motion-reduce:active:scale-100",
          mark === "out" && "bg-paper-deep text-ink-soft",
        )}
      >
        <CategoryBadge name={item.category_name?.trim() ? item.category_name : (item.product_name ?? item.label ?? "")} />
        <span className="line-clamp-2 font-semibold">{d.name}</span>
        {d.variant ? <span className="text-sm text-ink-soft">{d.variant}</span> : null}
        <span className="tabular-nums">{price}</span>
        {mark ? <StatusMark status={mark} /> : null}
      </button>
    </li>
  );
});
