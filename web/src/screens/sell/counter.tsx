// The till's counter: its keys, the customer looked up afresh, the cart
// kept in step with the catalogue, a held cart resumed, and the category
// chips over the grid.
import { memo, useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { customerQuery } from "../../api/customers";
import { useServerData, useStillHere } from "../../api/data";
import { ApiError, errorText } from "../../api/errors";
import { takeHeldCartWrite } from "../../api/sales";
import type { Customer, HeldCart } from "../../api/types";
import { useServerWrite } from "../../api/write";
import { readHeldPayload, refreshAgainstCatalogue, restoreHeld, type Cart } from "../../cart/cart";
import type { CatalogueItem } from "../../money/types";
import { cn } from "../../lib/cn";

const GONE = "Customer no longer active. Removed from cart.";
const DROPPED = "Some items are no longer sold and were removed";

// A new catalogue re-prices the cart and drops what is no longer sold.
export function useRepricing(items: CatalogueItem[] | undefined, cart: Cart, setCart: (c: Cart) => void) {
  const priced = useRef(items);
  useEffect(() => {
    if (!items || items === priced.current) return;
    priced.current = items;
    if (cart.lines.length === 0) return;
    const { cart: next, dropped } = refreshAgainstCatalogue(cart, items);
    setCart(next);
    if (dropped > 0) toast(DROPPED);
  }, [items, cart, setCart]);
}

// Takes a held cart off the server and puts it in the till's cart, with its
// customer looked up afresh.
export function useResumeHeld({
  items,
  setCart,
  changeCustomer,
  lookUpResumed,
  refetchHeld,
  close,
}: {
  items: CatalogueItem[];
  setCart: (c: Cart) => void;
  changeCustomer: (c: Customer | null) => void;
  lookUpResumed: (id: string) => void;
  refetchHeld: () => Promise<unknown>;
  close: () => void;
}) {
  const taking = useServerWrite(takeHeldCartWrite);
  const stillHere = useStillHere();
  return async (h: HeldCart) => {
    let taken: HeldCart;
    try {
      taken = await taking.run(h.id);
    } catch (e) {
      // Another till may have taken it meanwhile: the list is asked again.
      void refetchHeld();
      if (stillHere()) toast.error(errorText(e));
      return;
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
    if (payload.customer_id) lookUpResumed(payload.customer_id);
  };
}

// F2 the search, F4 the customer, F8 hold, F9 or Ctrl+Enter pay; while
// `on` (unlocked, no dialog open).
export function useCounterKeys(on: boolean, act: { search: () => void; customer: () => void; hold: () => void; pay: () => void }) {
  useEffect(() => {
    if (!on) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "F2") {
        e.preventDefault();
        act.search();
      } else if (e.key === "F4") {
        e.preventDefault();
        act.customer();
      } else if (e.key === "F8") {
        e.preventDefault();
        act.hold();
      } else if (e.key === "F9" || (e.key === "Enter" && e.ctrlKey)) {
        e.preventDefault();
        act.pay();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [on, act]);
}

// The cart's customer, asked for afresh: the one still attached when the
// screen opened, or a resumed held cart's (`lookUpResumed`).
export function useCustomerLookUp(customer: Customer | null, setCustomer: (c: Customer | null) => void) {
  // The customer to look up: the one still attached when the screen opened
  // (asked for afresh) or a resumed held cart's.
  const [lookUp, setLookUp] = useState<{ id: string; resumed: boolean } | null>(() =>
    customer ? { id: customer.id, resumed: false } : null,
  );
  const looked = useServerData({ ...customerQuery(lookUp?.id ?? ""), enabled: lookUp !== null, staleTime: 0, gcTime: 0 });
  const stillHere = useStillHere();

  // Setting or removing the customer drops a look-up still on its way.
  const changeCustomer = useCallback(
    (c: Customer | null) => {
      setLookUp(null);
      setCustomer(c);
    },
    [setCustomer],
  );

  useEffect(() => {
    if (lookUp === null) return;
    if (looked.data && looked.data.id === lookUp.id) {
      const fresh = looked.data;
      // The look-up's answer is applied once; clearing it stops the query.
      // eslint-disable-next-line react-hooks/set-state-in-effect
      setLookUp(null);
      if (!fresh.active) {
        if (!lookUp.resumed) setCustomer(null);
        if (stillHere()) toast(GONE);
      } else {
        setCustomer(fresh);
      }
    } else if (looked.error) {
      setLookUp(null);
      if (!lookUp.resumed || !stillHere()) return;
      if (looked.error instanceof ApiError && looked.error.status === 404) toast(GONE);
      else toast.error("Couldn't load the held cart's customer. Attach them again. " + errorText(looked.error));
    }
  }, [lookUp, looked.data, looked.error, setCustomer, stillHere]);

  const lookUpResumed = useCallback((id: string) => setLookUp({ id, resumed: true }), []);
  return { changeCustomer, lookUpResumed };
}

export const CategoryChips = memo(function CategoryChips({
  categories,
  chosen,
  onChoose,
}: {
  categories: string[];
  chosen: string | null;
  onChoose: (c: string | null) => void;
}) {
  if (categories.length === 0) return null;
  return (
    <div role="group" aria-label="Categories" className="flex flex-wrap gap-2">
      {[null, ...categories].map((c) => {
        const pressed = c === null ? chosen === null : chosen?.toLowerCase() === c.toLowerCase();
        return (
          <button
            key={c ?? ""}
            type="button"
            aria-pressed={pressed}
            onClick={() => onChoose(c)}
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
  );
});
