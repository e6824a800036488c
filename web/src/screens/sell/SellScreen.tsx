// The counter: search and grid on the left, the sale on the right, and the
// dialogs of payment, customer, holding and the receipt. The cart, its
// customer, the sale's key and the held list live in the CartProvider, so
// they outlive a visit to another screen.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import { ApiError, errorText } from "../../api/errors";
import { apiRequest } from "../../api/request";
import { useCataloguePoll } from "../../api/useCataloguePoll";
import { useAuth, type Role } from "../../auth/AuthProvider";
import { addItem, emptyCart, readHeldPayload, refreshAgainstCatalogue, restoreHeld } from "../../cart/cart";
import { useCart, type HeldCart } from "../../cart/CartProvider";
import { printOnServer, ReceiptDialog } from "../../components/receipt-dialog";
import type { CatalogueItem } from "../../money/types";
import { cn } from "../../lib/cn";
import { canCharge, CartPanel, cartTotals, type SellCustomer } from "./CartPanel";
import { CustomerPicker } from "./CustomerPicker";
import { HeldPanel, HoldDialog } from "./HeldCarts";
import { PaymentDialog, type Sale } from "./PaymentDialog";
import { ProductGrid } from "./ProductGrid";
import { ProductSearch } from "./ProductSearch";
import { categoriesOf, displayNamer, inCategory, matchItems } from "./search";

interface PosSettings {
  receipt_width?: number;
  discount_caps?: Partial<Record<Role, number | null>>;
  printer?: { configured?: boolean; auto_print?: boolean };
}

type OpenDialog =
  | null
  | { kind: "payment" }
  | { kind: "hold" }
  | { kind: "customer" }
  | { kind: "held" }
  | { kind: "receipt"; sale: Sale };

const GONE = "Customer no longer active. Removed from cart.";
const DROPPED = "Some items are no longer sold and were removed";

// The user's discount limit in basis points; null is none. Nothing may be
// given until the settings are known.
function capOf(settings: PosSettings | null, role: Role): number | null {
  if (!settings) return 0;
  const cap = settings.discount_caps?.[role];
  if (cap === null || cap === undefined) return role === "owner" ? null : 0;
  return cap;
}

export default function SellScreen() {
  const { user, locked } = useAuth();
  const { cart, setCart, customer: attached, setCustomer, saleKey, held, setHeld } = useCart();
  const customer = attached as SellCustomer | null;
  const poll = useCataloguePoll(!locked);
  const items = useMemo(() => poll.items ?? [], [poll.items]);
  const [settings, setSettings] = useState<PosSettings | null>(null);
  const [settingsAsked, setSettingsAsked] = useState(false);
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const [search, setSearch] = useState("");
  const [category, setCategory] = useState<string | null>(null);
  const [pendingCustomer, setPendingCustomer] = useState<string | null>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const lockedRef = useRef(locked);
  lockedRef.current = locked;
  const cartRef = useRef(cart);
  cartRef.current = cart;
  const customerRef = useRef(customer);
  customerRef.current = customer;
  // Raised at every change of the attached customer, so that a look-up
  // answered late is dropped.
  const customerVersion = useRef(0);
  const refreshAttached = useRef(customer !== null);

  const role = user?.role ?? "cashier";
  const cap = capOf(settings, role);
  const name = useMemo(() => displayNamer(items), [items]);
  const focusSearch = useCallback(() => searchRef.current?.focus(), []);

  const changeCustomer = useCallback(
    (c: SellCustomer | null) => {
      customerVersion.current++;
      setCustomer(c);
    },
    [setCustomer],
  );

  // A new catalogue re-prices the cart and drops what is no longer sold.
  useEffect(() => {
    if (poll.items === null || cartRef.current.lines.length === 0) return;
    const { cart: next, dropped } = refreshAgainstCatalogue(cartRef.current, poll.items);
    setCart(next);
    if (dropped > 0) toast(DROPPED);
  }, [poll.items, setCart]);

  const loadSettings = useCallback(async (failure: string) => {
    try {
      const s = await apiRequest<PosSettings>("/pos/settings");
      if (!lockedRef.current) setSettings(s);
    } catch {
      if (!lockedRef.current) toast.error(failure);
    }
  }, []);

  useEffect(() => {
    if (locked || settingsAsked) return;
    setSettingsAsked(true);
    void loadSettings("Couldn't load discount limits. Discounts are off.");
  }, [locked, settingsAsked, loadSettings]);

  useEffect(() => {
    if (locked || held !== null) return;
    let live = true;
    apiRequest<HeldCart[]>("/held-carts")
      .then((list) => live && setHeld(list ?? []))
      .catch((e) => {
        if (!live) return;
        setHeld([]);
        toast.error("Couldn't load held carts. " + errorText(e));
      });
    return () => {
      live = false;
    };
  }, [locked, held, setHeld]);

  // The customer still attached from an earlier visit, asked for afresh.
  useEffect(() => {
    const c = customerRef.current;
    if (locked || !refreshAttached.current || !c) return;
    refreshAttached.current = false;
    const version = customerVersion.current;
    apiRequest<SellCustomer>(`/customers/${encodeURIComponent(c.id)}`)
      .then((fresh) => {
        if (version !== customerVersion.current || customerRef.current?.id !== c.id) return;
        if (fresh.active === false) {
          changeCustomer(null);
          if (!lockedRef.current) toast(GONE);
        } else {
          changeCustomer(fresh);
        }
      })
      .catch(() => {});
  }, [locked, changeCustomer]);

  // A resumed cart's customer, looked up once the session is unlocked.
  useEffect(() => {
    if (locked || pendingCustomer === null) return;
    const id = pendingCustomer;
    setPendingCustomer(null);
    const version = customerVersion.current;
    apiRequest<SellCustomer>(`/customers/${encodeURIComponent(id)}`)
      .then((c) => {
        if (version !== customerVersion.current) return;
        if (c.active === false) toast(GONE);
        else changeCustomer(c);
      })
      .catch((e) => {
        if (version !== customerVersion.current) return;
        if (e instanceof ApiError && e.status === 404) toast(GONE);
        else toast.error("Couldn't load the held cart's customer. Attach them again. " + errorText(e));
      });
  }, [locked, pendingCustomer, changeCustomer]);

  const add = useCallback((item: CatalogueItem) => setCart((c) => addItem(c, item)), [setCart]);
  const chargeable = canCharge(cart, cap);
  const canHold = !locked && cart.lines.length > 0;

  const close = useCallback(() => {
    setDialog(null);
    window.setTimeout(focusSearch, 0);
  }, [focusSearch]);

  // The keys of the counter, while unlocked and no dialog is open.
  useEffect(() => {
    if (locked || dialog !== null) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "F2") {
        e.preventDefault();
        focusSearch();
      } else if (e.key === "F4") {
        e.preventDefault();
        setDialog({ kind: "customer" });
      } else if (e.key === "F8") {
        e.preventDefault();
        if (canHold) setDialog({ kind: "hold" });
      } else if (e.key === "F9" || (e.key === "Enter" && e.ctrlKey)) {
        e.preventDefault();
        if (chargeable) setDialog({ kind: "payment" });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [locked, dialog, canHold, chargeable, focusSearch]);

  const paid = (sale: Sale) => {
    setDialog({ kind: "receipt", sale });
    const printer = settings?.printer;
    if (printer?.configured && printer.auto_print && !lockedRef.current) {
      printOnServer(() => printSale(sale), () => lockedRef.current);
    }
  };

  const newSale = () => {
    setCart(emptyCart);
    changeCustomer(null);
    poll.refresh();
    close();
  };

  const stale = () => {
    void loadSettings("Couldn't reload discount limits.");
    poll.refresh();
    close();
  };

  const resume = async (h: HeldCart) => {
    let taken: HeldCart;
    try {
      taken = await apiRequest<HeldCart>(`/held-carts/${encodeURIComponent(h.id)}/take`, { method: "POST" });
    } catch (e) {
      toast.error(errorText(e));
      return;
    } finally {
      setHeld(null);
    }
    close();
    const payload = readHeldPayload(taken.payload);
    if (!payload) {
      toast.error("That held cart couldn't be read.");
      return;
    }
    const { cart: restored, dropped } = restoreHeld(payload, items);
    setCart(restored);
    changeCustomer(null);
    if (dropped > 0) toast(DROPPED);
    if (payload.customer_id) setPendingCustomer(payload.customer_id);
  };

  const categories = useMemo(() => categoriesOf(items), [items]);
  const chosenCategory = category !== null && categories.some((c) => c.toLowerCase() === category.toLowerCase()) ? category : null;
  const shown = useMemo(() => {
    const base = search.trim() === "" ? items : matchItems(items, search);
    return base.filter((i) => inCategory(i, chosenCategory));
  }, [items, search, chosenCategory]);
  const total = cartTotals(cart)?.total ?? 0;

  return (
    <section data-screen="sell" aria-labelledby="sell-title" className="flex min-h-full flex-col gap-4 max-lg:pb-24 lg:h-full lg:flex-row">
      <h1 id="sell-title" className="sr-only">
        Sell
      </h1>
      <div className="order-2 flex min-w-0 flex-1 flex-col gap-3 lg:order-1 lg:overflow-y-auto">
        {poll.error ? (
          <p role="status" className="text-sm font-semibold text-stamp">
            {poll.error}
          </p>
        ) : null}
        <ProductSearch
          items={items}
          text={search}
          onText={setSearch}
          onAdd={add}
          name={name}
          keyHint="F2"
          readOnly={dialog !== null}
          inputRef={searchRef}
        />
        {categories.length > 0 ? (
          <div role="group" aria-label="Categories" className="flex flex-wrap gap-2">
            {[null, ...categories].map((c) => {
              const pressed = c === null ? chosenCategory === null : chosenCategory?.toLowerCase() === c.toLowerCase();
              return (
                <button
                  key={c ?? ""}
                  type="button"
                  aria-pressed={pressed}
                  onClick={() => setCategory(c)}
                  className={cn(
                    "h-11 rounded-full border px-4 font-semibold",
                    pressed ? "border-green-900 bg-green-900 text-paper-light" : "border-green-900/25 bg-paper-light",
                  )}
                >
                  {c ?? "All"}
                </button>
              );
            })}
          </div>
        ) : null}
        <ProductGrid
          items={shown}
          loading={!poll.loaded}
          emptyCatalogue={poll.items !== null && poll.items.length === 0}
          search={search}
          filter={`${chosenCategory ?? ""}\n${search}`}
          name={name}
          onAdd={add}
        />
      </div>
      <div className="order-1 lg:order-2 lg:w-[24rem] lg:min-w-[22rem] lg:max-w-[26rem] lg:shrink-0">
        <CartPanel
          cart={cart}
          setCart={setCart}
          customer={customer}
          heldCount={held?.length ?? 0}
          cap={cap}
          locked={locked}
          name={name}
          onCustomer={() => setDialog({ kind: "customer" })}
          onRemoveCustomer={() => changeCustomer(null)}
          onHeld={() => {
            setHeld(null);
            setDialog({ kind: "held" });
          }}
          onHold={() => canHold && setDialog({ kind: "hold" })}
          onPay={() => chargeable && setDialog({ kind: "payment" })}
          focusSearch={focusSearch}
        />
      </div>

      {dialog?.kind === "payment" ? (
        <PaymentDialog
          cart={cart}
          total={total}
          customer={customer}
          saleKey={saleKey}
          locked={locked}
          onCancel={close}
          onPaid={paid}
          onStale={stale}
        />
      ) : null}
      {dialog?.kind === "customer" ? (
        <CustomerPicker
          locked={locked}
          onClose={close}
          onPick={(c) => {
            changeCustomer(c);
            close();
          }}
        />
      ) : null}
      {dialog?.kind === "hold" ? (
        <HoldDialog
          cart={cart}
          customerId={customer?.id ?? null}
          locked={locked}
          onClose={close}
          onHeld={() => {
            setCart(emptyCart);
            changeCustomer(null);
            setHeld(null);
            close();
          }}
        />
      ) : null}
      {dialog?.kind === "held" ? (
        <HeldPanel held={held} canResume={!locked && cart.lines.length === 0 && items.length > 0} onResume={resume} onClose={close} />
      ) : null}
      {dialog?.kind === "receipt" ? (
        <ReceiptDialog
          doc={dialog.sale}
          fallbackWidth={settings?.receipt_width ?? 80}
          locked={locked}
          onClose={newSale}
          stamp="PAID"
          serverPrint={settings?.printer?.configured ? () => printSale(dialog.sale) : undefined}
        />
      ) : null}
    </section>
  );
}

function printSale(sale: Sale) {
  return apiRequest(`/sales/${encodeURIComponent(sale.id)}/print`, { method: "POST" });
}
