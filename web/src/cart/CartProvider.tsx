// The cart of the signed-in user, kept in memory only. The held carts are
// server data, kept by the data layer (heldCartsQuery).
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { newKeyHolder, type IdempotencyKeyHolder } from "../api/idempotency";
import type { Customer } from "../api/types";
import { unsavedWork } from "../api/unsaved";
import { emptyCart, type Cart } from "./cart";

interface CartState {
  cart: Cart;
  setCart: (c: Cart | ((c: Cart) => Cart)) => void;
  customer: Customer | null;
  setCustomer: (c: Customer | null) => void;
  saleKey: IdempotencyKeyHolder;
}

const CartContext = createContext<CartState | null>(null);

export function CartProvider({ children }: { children: ReactNode }) {
  const [cart, setCart] = useState<Cart>(emptyCart);
  const [customer, setCustomer] = useState<Customer | null>(null);
  const [saleKey] = useState(newKeyHolder);
  const lines = useRef(0);
  useEffect(() => {
    lines.current = cart.lines.length;
  }, [cart]);

  useEffect(() => unsavedWork.register(() => saleKey.key !== null || lines.current > 0), [saleKey]);

  const value = useMemo(() => ({ cart, setCart, customer, setCustomer, saleKey }), [cart, customer, saleKey]);
  return <CartContext.Provider value={value}>{children}</CartContext.Provider>;
}

export function useCart(): CartState {
  const c = useContext(CartContext);
  if (!c) throw new Error("useCart must be used inside CartProvider");
  return c;
}
