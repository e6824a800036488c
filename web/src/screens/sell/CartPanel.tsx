// The sale being rung up: customer, lines with quantity, unit and discount,
// the cart discount, the total and Pay.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Link } from "react-router";
import { UserRound } from "lucide-react";
import { toast } from "sonner";
import type { Customer } from "../../api/types";
import { blockingMessage, changeUnit, nextUnit, removeLine, type Cart, type CartLine } from "../../cart/cart";
import { canCharge, cartTotals, limitText } from "../../cart/checkout";
import { Button } from "../../components/button";
import { formatMoney } from "../../money/money";
import type { CatalogueItem } from "../../money/types";
import { cn } from "../../lib/cn";
import { oneLine, type DisplayName } from "../../search/search";
import { CartDiscount, CartLineRow, PayBar, type LineActions } from "./CartLine";

// Scrolls a cart line into sight, up and down only (a line sliding in sits
// a little to the right): in the nearest box that scrolls (the cart's own
// on a wide screen, the page's on a narrow one), and above the total bar
// where that bar is fixed to the bottom. Called once the line has been laid
// out (revealWhenDrawn), so reading where things are costs no extra layout.
function revealLine(line: HTMLElement, bar: HTMLElement | null) {
  let box = line.parentElement;
  while (box && !(box.scrollHeight > box.clientHeight && /auto|scroll/.test(getComputedStyle(box).overflowY))) box = box.parentElement;
  const scroller = box ?? document.scrollingElement;
  if (!scroller) return;
  const area = box ? box.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
  const bottom = bar && getComputedStyle(bar).position === "fixed" ? Math.min(area.bottom, bar.getBoundingClientRect().top) : area.bottom;
  const r = line.getBoundingClientRect();
  if (r.bottom > bottom) scroller.scrollTop += r.bottom - bottom + 4;
  else if (r.top < area.top) scroller.scrollTop -= area.top - r.top + 4;
}

// Reveals the line after the browser has laid out the frame that holds it:
// an intersection observer reports just after that layout, where reading
// the geometry right after the change would lay the whole page out once
// more before the line could be drawn. Gives a way to stop.
function revealWhenDrawn(line: HTMLElement, bar: () => HTMLElement | null): () => void {
  if (typeof IntersectionObserver === "undefined") {
    revealLine(line, bar());
    return () => {};
  }
  const seen = new IntersectionObserver(() => {
    seen.disconnect();
    if (line.isConnected) revealLine(line, bar());
  });
  seen.observe(line);
  return () => seen.disconnect();
}

// A line's small buttons: the full touch size on phones and tablets held
// upright, a little smaller beside the product grid, so a whole basket shows.

// The buttons above the lines, in one row beside the product grid.
const head = "lg:h-9 lg:min-h-9 lg:px-2.5 lg:text-sm";

const reducedMotion = () => typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

export function CartPanel({
  cart,
  setCart,
  customer,
  heldCount,
  cap,
  locked,
  name,
  onCustomer,
  onRemoveCustomer,
  onHeld,
  onHold,
  onPay,
  focusSearch,
}: {
  cart: Cart;
  // The same function at every draw (the cart's own state setter).
  setCart: (c: Cart | ((c: Cart) => Cart)) => void;
  customer: Customer | null;
  heldCount: number;
  cap: number | null;
  locked: boolean;
  name: (item: CatalogueItem) => DisplayName;
  onCustomer: () => void;
  onRemoveCustomer: () => void;
  onHeld: () => void;
  onHold: () => void;
  onPay: () => void;
  focusSearch: () => void;
}) {
  const discounts = cap !== 0;
  const totals = cartTotals(cart);
  const blocking = cart.lines.length > 0 ? blockingMessage(cart, cap) : null;
  const canPay = !locked && canCharge(cart, cap);
  const [openDiscounts, setOpenDiscounts] = useState<Set<string>>(new Set());
  const [cartDiscountOpen, setCartDiscountOpen] = useState(false);
  const [ghosts, setGhosts] = useState<{ uid: string; name: string; index: number }[]>([]);
  // The quantity box to focus once the merged cart is drawn.
  const focusKey = useRef<string | null>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const barRef = useRef<HTMLDivElement>(null);
  const quantities = useRef<Map<string, number> | null>(null);

  // The line just added or changed is scrolled into sight, so the cashier
  // sees what was scanned however long the cart grew.
  useEffect(() => {
    const before = quantities.current;
    quantities.current = new Map(cart.lines.map((l) => [l.uid, l.qtyMilli]));
    const touched = before && cart.lines.find((l) => before.get(l.uid) !== l.qtyMilli);
    if (!touched) return;
    const line = listRef.current?.querySelector<HTMLElement>(`[data-line="${CSS.escape(touched.uid)}"]`);
    if (line) return revealWhenDrawn(line, () => barRef.current);
  }, [cart]);

  useEffect(() => {
    if (focusKey.current === null) return;
    listRef.current?.querySelector<HTMLInputElement>(`[data-qty-key="${CSS.escape(focusKey.current)}"]`)?.focus();
    focusKey.current = null;
  }, [cart]);

  // The lines' actions see the cart and the name as they are when used;
  // the object handed to the lines stays the same.
  const now = useRef({ cart, name, focusSearch });
  useLayoutEffect(() => {
    now.current = { cart, name, focusSearch };
  });
  const actions = useMemo<LineActions>(() => {
    const toUnit = (l: CartLine, unitId: string) => {
      const { cart } = now.current;
      const newKey = `${l.item.variant_id}:${unitId}`;
      const other = cart.lines.find((x) => x.key === newKey);
      setCart(changeUnit(cart, l.key, unitId));
      if (other) {
        focusKey.current = newKey;
        if (l.discountInput.trim() !== "" || other.discountInput.trim() !== "") {
          toast("Lines merged. The discount on the merged line was reset.");
        }
      }
    };
    return {
      showDiscount: (l) => setOpenDiscounts((open) => new Set(open).add(l.uid)),
      unit: toUnit,
      qtyKeys: (e, l) => {
        if ((e.key === "u" || e.key === "U") && !e.ctrlKey && !e.metaKey && !e.altKey) {
          e.preventDefault();
          const u = nextUnit(l);
          if (u) toUnit(l, u.id);
        } else if (e.key === "Enter" && !e.ctrlKey && !e.metaKey) {
          e.preventDefault();
          now.current.focusSearch();
        }
      },
      remove: (l, index) => {
        setCart((c) => removeLine(c, l.key));
        if (reducedMotion()) return;
        const name = oneLine(now.current.name(l.item));
        setGhosts((g) => [...g, { uid: l.uid, name, index }]);
        window.setTimeout(() => setGhosts((g) => g.filter((x) => x.uid !== l.uid)), 300);
      },
    };
  }, [setCart]);

  const rows: ({ kind: "line"; line: CartLine; index: number } | { kind: "ghost"; uid: string; name: string })[] = cart.lines.map(
    (line, index) => ({ kind: "line" as const, line, index }),
  );
  for (const g of [...ghosts].sort((a, b) => a.index - b.index)) {
    rows.splice(Math.min(g.index, rows.length), 0, { kind: "ghost", uid: g.uid, name: g.name });
  }
  const discountTotal = totals ? totals.lineDiscount + totals.cartDiscount : 0;

  return (
    <aside
      aria-label="Sale"
      className="flex min-h-0 flex-col gap-3 rounded-[var(--radius)] border border-green-900/15 bg-paper-light p-4 lg:h-full lg:gap-2 lg:p-3"
    >
      <div className="flex flex-wrap items-center gap-2 lg:gap-1.5">
        {customer ? (
          <div className="flex min-w-0 flex-1 flex-wrap items-center gap-x-2 rounded-[var(--radius)] bg-green-100 px-3 py-1.5">
            <UserRound className="size-4 text-green-900" aria-hidden />
            <span className="min-w-0 truncate font-semibold">{customer.name}</span>
            <Link
              to={`/customers/${encodeURIComponent(customer.id)}`}
              className="text-sm text-ink-soft underline-offset-4 hover:text-green-800 hover:underline"
            >
              Owes {formatMoney(customer.balance_pesewas)} · Limit {limitText(customer)}
            </Link>
            <span className="ml-auto flex gap-1">
              <Button size="sm" variant="ghost" className={head} onClick={onCustomer} disabled={locked}>
                Change <kbd className="text-xs text-ink-soft max-sm:hidden">F4</kbd>
              </Button>
              <Button size="sm" variant="ghost" className={head} onClick={onRemoveCustomer}>
                Remove
              </Button>
            </span>
          </div>
        ) : (
          <Button variant="outline" className={cn("min-w-0 flex-1 shrink", head)} onClick={onCustomer} disabled={locked}>
            <UserRound className="size-4 shrink-0" aria-hidden />
            <span className="truncate">Customer: none</span> <kbd className="text-xs text-ink-soft max-sm:hidden">F4</kbd>
          </Button>
        )}
        <Button variant="outline" className={head} onClick={onHeld} disabled={locked}>
          Held ({heldCount})
        </Button>
        <Button variant="outline" className={head} onClick={onHold} disabled={locked || cart.lines.length === 0}>
          Hold <kbd className="text-xs text-ink-soft max-sm:hidden">F8</kbd>
        </Button>
      </div>

      <div data-slot="cart-lines" className="min-h-0 flex-1 overflow-y-auto">
        {cart.lines.length === 0 && ghosts.length === 0 ? (
          <p className="py-8 text-center text-ink-soft">Nothing in the cart yet. Tap a product or search to add it.</p>
        ) : (
          <ul ref={listRef} aria-label="Cart" className="grid gap-1.5">
            {rows.map((row) => {
              if (row.kind === "ghost") {
                return (
                  <li key={`ghost-${row.uid}`} aria-hidden className="animate-tv-line-out px-1 py-2 text-ink-soft line-through">
                    {row.name}
                  </li>
                );
              }
              const l = row.line;
              return (
                <CartLineRow
                  key={l.uid}
                  update={setCart}
                  line={l}
                  index={row.index}
                  name={name}
                  lineTotal={totals ? totals.totals[row.index] : null}
                  discounts={discounts}
                  showDiscount={openDiscounts.has(l.uid) || l.discountInput !== "" || l.discountError !== null}
                  actions={actions}
                />
              );
            })}
          </ul>
        )}
      </div>

      {discounts || cart.lines.length > 0 ? (
        <div className="flex flex-wrap items-end gap-x-3 gap-y-1">
          {discounts ? (
            <CartDiscount cart={cart} setCart={setCart} open={cartDiscountOpen} onOpen={() => setCartDiscountOpen(true)} />
          ) : null}
          {cart.lines.length > 0 ? (
            <p className="ml-auto py-2 text-sm font-semibold text-ink-soft">
              {cart.lines.length === 1 ? "1 line" : `${cart.lines.length} lines`}
            </p>
          ) : null}
        </div>
      ) : null}

      {totals && discountTotal > 0 ? (
        <dl className="grid grid-cols-[1fr_auto] gap-x-4 text-sm">
          <dt>Subtotal</dt>
          <dd className="text-right tabular-nums">{formatMoney(totals.subtotal)}</dd>
          <dt>Discount</dt>
          <dd className="text-right tabular-nums">{formatMoney(-discountTotal)}</dd>
        </dl>
      ) : null}

      <PayBar barRef={barRef} blocking={blocking} total={totals ? totals.total : null} canPay={canPay} onPay={onPay} />
    </aside>
  );
}
