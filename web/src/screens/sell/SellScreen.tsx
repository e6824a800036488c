// The counter: search and grid on the left, the sale on the right, and the
// dialogs of payment, customer, holding and the receipt. The cart, its
// customer and the sale's key live in the CartProvider, and the server's
// data (catalogue, settings, held carts) in the data layer, so they outlive
// a visit to another screen; this screen keeps only its own UI state.
import { memo, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type Ref } from "react";
import { toast } from "sonner";
import { tillCatalogueQuery } from "../../api/catalogue";
import { useServerData, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { heldCartsQuery, printSale } from "../../api/sales";
import { posSettingsQuery } from "../../api/settings";
import type { Sale } from "../../api/types";
import { useAuth } from "../../auth/AuthProvider";
import { addItem, emptyCart } from "../../cart/cart";
import { useCart } from "../../cart/CartProvider";
import { canCharge, cartTotals, discountCap } from "../../cart/checkout";
import { printOnServer } from "../../receipts/ReceiptDialog";
import type { CatalogueItem } from "../../money/types";
import { CartPanel } from "./CartPanel";
import { CategoryChips, useCounterKeys, useCustomerLookUp, useRepricing, useResumeHeld } from "./counter";
import { ProductGrid } from "./ProductGrid";
import { SellDialogs, type OpenDialog } from "./SellDialogs";
import { ProductSearch } from "../../search/ProductSearch";
import { lookupFor, prepareInSlices } from "../../search/lookup";
import { categoriesOf, displayNamer, type DisplayName } from "../../search/search";
import { useFailureToast } from "../../lib/failure-toast";

const NO_ITEMS: CatalogueItem[] = [];

// How long the search text rests before the grid follows it: longer than a
// scanner takes between characters, shorter than a pause in typing.
const GRID_FOLLOWS_MS = 150;

export default function SellScreen() {
  const { user, locked } = useAuth();
  const { cart, setCart, customer, setCustomer, saleKey } = useCart();
  const catalogue = useServerData(tillCatalogueQuery());
  const items = catalogue.data?.items ?? NO_ITEMS;
  const settings = useServerData(posSettingsQuery());
  const held = useServerData(heldCartsQuery());
  const refetchHeld = held.refetch;
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const stillHere = useStillHere();

  const role = user?.role ?? "cashier";
  const cap = discountCap(settings.data, role);
  const name = useMemo(() => displayNamer(items), [items]);
  const focusSearch = useCallback(() => searchRef.current?.focus(), []);

  useFailureToast(
    settings.error,
    useCallback(() => "Couldn't load discount limits. Discounts are off.", []),
  );
  useFailureToast(
    held.error,
    useCallback((e: Error) => "Couldn't load held carts. " + errorText(e), []),
  );

  const { changeCustomer, lookUpResumed } = useCustomerLookUp(customer, setCustomer);

  useRepricing(catalogue.data?.items, cart, setCart);

  const add = useCallback((item: CatalogueItem) => setCart((c) => addItem(c, item)), [setCart]);
  const chargeable = canCharge(cart, cap);
  const canHold = !locked && cart.lines.length > 0;

  const close = useCallback(() => setDialog(null), []);

  // The search has the focus whenever the counter is in front of the
  // cashier: on opening, after unlocking and after any dialog closed, so
  // the next scan goes into it.
  useEffect(() => {
    if (!locked && dialog === null) focusSearch();
  }, [locked, dialog, focusSearch]);

  // The keys of the counter, while unlocked and no dialog is open.
  useCounterKeys(!locked && dialog === null, {
    search: focusSearch,
    customer: () => setDialog({ kind: "customer" }),
    hold: () => canHold && setDialog({ kind: "hold" }),
    pay: () => chargeable && setDialog({ kind: "payment" }),
  });

  const paid = (sale: Sale) => {
    setDialog({ kind: "receipt", sale });
    const printer = settings.data?.printer;
    if (printer?.configured && printer.auto_print && stillHere()) {
      printOnServer(
        () => printSale(sale.id),
        () => !stillHere(),
      );
    }
  };

  const newSale = () => {
    setCart(emptyCart);
    changeCustomer(null);
    void catalogue.refetch();
    close();
  };

  const stale = () => {
    void settings.refetch().then((r) => {
      if (r.error && stillHere()) toast.error("Couldn't reload discount limits.");
    });
    void catalogue.refetch();
    close();
  };

  const resume = useResumeHeld({ items, setCart, changeCustomer, lookUpResumed, refetchHeld, close });

  const total = cartTotals(cart)?.total ?? 0;

  const heldCount = held.data?.length ?? 0;
  // The sale is drawn again only when what it shows changes, not at every
  // key typed into the search.
  const cartPanel = useMemo(
    () => (
      <CartPanel
        cart={cart}
        setCart={setCart}
        customer={customer}
        heldCount={heldCount}
        cap={cap}
        locked={locked}
        name={name}
        onCustomer={() => setDialog({ kind: "customer" })}
        onRemoveCustomer={() => changeCustomer(null)}
        onHeld={() => {
          void refetchHeld();
          setDialog({ kind: "held" });
        }}
        onHold={() => canHold && setDialog({ kind: "hold" })}
        onPay={() => chargeable && setDialog({ kind: "payment" })}
        focusSearch={focusSearch}
      />
    ),
    [cart, setCart, customer, heldCount, cap, locked, name, canHold, chargeable, changeCustomer, focusSearch, refetchHeld],
  );

  return (
    <section data-screen="sell" aria-labelledby="sell-title" className="flex min-h-full flex-col gap-4 max-lg:pb-24 lg:h-full lg:flex-row">
      <h1 id="sell-title" className="sr-only">
        Sell
      </h1>
      <div className="order-2 flex min-w-0 flex-1 flex-col gap-3 lg:order-1 lg:overflow-y-auto">
        {catalogue.error ? (
          <p role="status" className="text-sm font-semibold text-stamp">
            {errorText(catalogue.error, "Could not load items.")}
          </p>
        ) : null}
        <CatalogueColumn
          items={items}
          loading={catalogue.isPending}
          emptyCatalogue={catalogue.data !== undefined && items.length === 0}
          name={name}
          onAdd={add}
          readOnly={dialog !== null}
          inputRef={searchRef}
          canAddProducts={role !== "cashier"}
        />
      </div>
      <div className="order-1 lg:order-2 lg:w-[24rem] lg:min-w-[22rem] lg:max-w-[26rem] lg:shrink-0">{cartPanel}</div>

      <SellDialogs
        dialog={dialog}
        cart={cart}
        total={total}
        customer={customer}
        saleKey={saleKey}
        locked={locked}
        settings={settings.data}
        held={held.data ?? (held.error ? [] : null)}
        canResume={!locked && cart.lines.length === 0 && items.length > 0}
        onClose={close}
        onPaid={paid}
        onStale={stale}
        onPickCustomer={(c) => {
          changeCustomer(c);
          close();
        }}
        onHeld={() => {
          setCart(emptyCart);
          changeCustomer(null);
          close();
        }}
        onResume={resume}
        onNewSale={newSale}
      />
    </section>
  );
}

// The search, the category chips and the grid. They keep the search text
// and the category themselves, so a key typed into the search draws these
// again and not the whole counter.
const CatalogueColumn = memo(function CatalogueColumn({
  items,
  loading,
  emptyCatalogue,
  name,
  onAdd,
  readOnly,
  inputRef,
  canAddProducts,
}: {
  items: CatalogueItem[];
  loading: boolean;
  emptyCatalogue: boolean;
  name: (item: CatalogueItem) => DisplayName;
  onAdd: (item: CatalogueItem) => void;
  readOnly: boolean;
  inputRef: Ref<HTMLInputElement>;
  canAddProducts: boolean;
}) {
  const [search, setSearch] = useState("");
  const [category, setCategory] = useState<string | null>(null);
  const categories = useMemo(() => categoriesOf(items), [items]);
  const chosenCategory = category !== null && categories.some((c) => c.toLowerCase() === category.toLowerCase()) ? category : null;
  // The catalogue is folded for searching once per version, in slices after
  // the grid has drawn. The grid follows the search box once its text has
  // rested a moment, and then at a lower priority: a scanner's code and its
  // Enter go to the box and the cart without the grid filtered for each
  // character and drawn whole again when the box is cleared.
  const lookup = lookupFor(items);
  useEffect(() => prepareInSlices(lookup), [lookup]);
  const [rested, setRested] = useState(search);
  useEffect(() => {
    const t = window.setTimeout(() => setRested(search), search === "" ? 0 : GRID_FOLLOWS_MS);
    return () => window.clearTimeout(t);
  }, [search]);
  const gridSearch = useDeferredValue(rested);
  const shown = useMemo(() => lookup.shown(gridSearch, chosenCategory), [lookup, gridSearch, chosenCategory]);
  return (
    <>
      <ProductSearch
        items={items}
        text={search}
        onText={setSearch}
        onAdd={onAdd}
        name={name}
        keyHint="F2"
        readOnly={readOnly}
        inputRef={inputRef}
      />
      <CategoryChips categories={categories} chosen={chosenCategory} onChoose={setCategory} />
      <ProductGrid
        items={shown}
        loading={loading}
        emptyCatalogue={emptyCatalogue}
        search={gridSearch}
        filter={`${chosenCategory ?? ""}\n${gridSearch}`}
        name={name}
        onAdd={onAdd}
        canAddProducts={canAddProducts}
      />
    </>
  );
});
