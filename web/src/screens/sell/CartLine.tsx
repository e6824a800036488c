// The parts of the till's cart: one line, the discount on the whole cart,
// and the bar with the total and Pay.
import { memo, type KeyboardEvent, type Ref } from "react";
import { Minus, Plus, Trash2 } from "lucide-react";
import { setCartDiscountText, setLineDiscountText, setQuantityText, type Cart, type CartLine } from "../../cart/cart";
import { Button } from "../../components/button";
import { Money } from "../../components/display";
import { Input } from "../../components/form";
import { formatMoney, formatQuantity } from "../../money/money";
import type { CatalogueItem } from "../../money/types";
import { cn } from "../../lib/cn";
import { oneLine, type DisplayName } from "../../search/search";

const compact = "lg:size-8 lg:min-h-8";

// A change to the cart, made on the cart as it is when it runs.
export type CartUpdate = (update: (c: Cart) => Cart) => void;

// What a line asks of the panel; the same object at every draw, so that a
// line is drawn again only when its own figures change.
export interface LineActions {
  showDiscount: (l: CartLine) => void;
  unit: (l: CartLine, unitId: string) => void;
  qtyKeys: (e: KeyboardEvent<HTMLInputElement>, l: CartLine) => void;
  remove: (l: CartLine, index: number) => void;
}

// One line of the cart: its name and total, the quantity with one less and
// one more, the unit, the line's discount and removing it.
export const CartLineRow = memo(function CartLineRow({
  update,
  line: l,
  index,
  name,
  lineTotal,
  discounts,
  showDiscount,
  actions,
}: {
  update: CartUpdate;
  line: CartLine;
  index: number;
  name: (item: CatalogueItem) => DisplayName;
  lineTotal: number | null | undefined;
  discounts: boolean;
  showDiscount: boolean;
  actions: LineActions;
}) {
  const d = name(l.item);
  const n = oneLine(d);
  const units = l.item.units;
  const unit = units.find((u) => u.id === l.unitId);
  return (
    <li data-line={l.uid} className="grid animate-tv-line-in gap-1 border-b border-green-900/10 pb-1.5">
      <div className="flex items-baseline gap-2">
        <p className="min-w-0 flex-1 leading-5 font-semibold lg:text-sm">
          {d.name}
          {d.variant ? <span className="font-normal text-ink-soft"> · {d.variant}</span> : null}
        </p>
        <span className="leading-5 font-semibold tabular-nums">
          {lineTotal === null || lineTotal === undefined ? "-" : formatMoney(lineTotal)}
        </span>
      </div>
      <div className="flex flex-wrap items-center gap-1.5">
        <div className="flex items-center gap-1">
          <Button
            size="icon-sm"
            variant="outline"
            className={compact}
            aria-label={`One less ${n}`}
            disabled={l.qtyError !== null || l.qtyMilli <= 1000}
            onClick={() => update((c) => setQuantityText(c, l.key, formatQuantity(Math.max(1000, l.qtyMilli - 1000))))}
          >
            <Minus className="size-4" aria-hidden />
          </Button>
          <Input
            aria-label={`Quantity for ${n}`}
            data-qty-key={l.key}
            inputMode="decimal"
            className="w-14 px-1 text-center lg:h-8"
            value={l.qtyInput}
            aria-invalid={l.qtyError ? true : undefined}
            onFocus={(e) => e.currentTarget.select()}
            onChange={(e) => {
              const text = e.target.value;
              update((c) => setQuantityText(c, l.key, text));
            }}
            onKeyDown={(e) => actions.qtyKeys(e, l)}
          />
          <Button
            size="icon-sm"
            variant="outline"
            className={compact}
            aria-label={`One more ${n}`}
            disabled={l.qtyError !== null}
            onClick={() => update((c) => setQuantityText(c, l.key, formatQuantity(l.qtyMilli + 1000)))}
          >
            <Plus className="size-4" aria-hidden />
          </Button>
        </div>
        {units.length > 1 ? (
          <select
            aria-label={`Unit for ${n}`}
            value={l.unitId}
            onChange={(e) => actions.unit(l, e.target.value)}
            className="h-11 max-w-32 rounded-[var(--radius)] border border-green-900/25 bg-paper-light px-2 text-sm lg:h-8"
          >
            {units.map((u) => (
              <option key={u.id} value={u.id}>
                {u.name ?? u.id}
              </option>
            ))}
          </select>
        ) : (
          <span className="px-1 text-sm text-ink-soft">{unit?.name ?? ""}</span>
        )}
        {discounts ? (
          showDiscount ? (
            <Input
              aria-label={`Discount for ${n}`}
              placeholder="0 or 10%"
              className="w-24 lg:h-8"
              value={l.discountInput}
              aria-invalid={l.discountError ? true : undefined}
              onChange={(e) => {
                const text = e.target.value;
                update((c) => setLineDiscountText(c, l.key, text));
              }}
            />
          ) : (
            <Button size="sm" variant="ghost" className="px-2 lg:h-8 lg:min-h-8" onClick={() => actions.showDiscount(l)}>
              Discount
            </Button>
          )
        ) : null}
        <Button
          size="icon-sm"
          variant="ghost"
          className={cn("ml-auto", compact)}
          aria-label={`Remove ${n}`}
          onClick={() => actions.remove(l, index)}
        >
          <Trash2 className="size-4" aria-hidden />
        </Button>
      </div>
      {l.qtyError ? <p className="text-sm text-stamp">{l.qtyError}</p> : null}
      {l.discountError ? <p className="text-sm text-stamp">{l.discountError}</p> : null}
    </li>
  );
});

// The discount on the whole cart, behind its button until it is used.
export function CartDiscount({
  cart,
  setCart,
  open,
  onOpen,
}: {
  cart: Cart;
  setCart: (c: Cart) => void;
  open: boolean;
  onOpen: () => void;
}) {
  return open || cart.cartDiscountInput !== "" || cart.cartDiscountError !== null ? (
    <div className="grid min-w-0 flex-1 gap-1">
      <label className="grid gap-1 text-sm font-semibold">
        Cart discount
        <Input
          placeholder="0 or 10%"
          className="lg:h-9"
          value={cart.cartDiscountInput}
          aria-invalid={cart.cartDiscountError ? true : undefined}
          onChange={(e) => setCart(setCartDiscountText(cart, e.target.value))}
        />
      </label>
      {cart.cartDiscountError ? <p className="text-sm text-stamp">{cart.cartDiscountError}</p> : null}
    </div>
  ) : (
    <Button size="sm" variant="ghost" className="px-2 lg:h-9 lg:min-h-9" disabled={cart.lines.length === 0} onClick={onOpen}>
      Add discount
    </Button>
  );
}

// The total and Pay, fixed at the foot of a phone's screen, with why Pay is
// disabled beside it at every width.
export function PayBar({
  barRef,
  blocking,
  total,
  canPay,
  onPay,
}: {
  barRef: Ref<HTMLDivElement>;
  blocking: string | null;
  total: number | null;
  canPay: boolean;
  onPay: () => void;
}) {
  return (
    <div
      ref={barRef}
      className={cn(
        "flex flex-wrap items-center gap-3 bg-paper-light lg:grid",
        "max-lg:fixed max-lg:inset-x-0 max-lg:z-20 max-lg:border-t max-lg:border-green-900/15 max-lg:px-4 max-lg:py-2 max-lg:shadow-lg",
        "max-lg:bottom-[calc(4.25rem+env(safe-area-inset-bottom))] md:max-lg:bottom-0 md:max-lg:left-24",
      )}
    >
      {/* Why Pay is disabled, beside it at every width. */}
      {blocking ? (
        <p role="alert" className="basis-full text-sm text-stamp">
          {blocking}
        </p>
      ) : null}
      <div className="flex flex-1 items-baseline justify-between gap-3 max-lg:flex-col max-lg:items-start max-lg:gap-0">
        <span className="text-sm font-semibold text-ink-soft lg:text-base">Total</span>
        <Money pesewas={total ?? 0} size="xl" />
      </div>
      <Button variant="sun" size="xl" className="lg:w-full" disabled={!canPay} onClick={onPay}>
        Pay
        <span className="max-lg:hidden">{total !== null ? ` ${formatMoney(total)}` : ""}</span>
        <kbd className="text-xs font-normal max-sm:hidden">F9</kbd>
      </Button>
    </div>
  );
}
