// The cart of the signed-in user, kept in memory only.
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { newKeyHolder, type IdempotencyKeyHolder } from "../api/idempotency";
import { unsavedWork } from "../api/unsaved";
import { emptyCart, type Cart } from "./cart";

export interface Customer {
  id: string;
  name: string;
  [field: string]: unknown;
}

export interface HeldCart {
  id: string;
  cashier_id: string;
  cashier_name: string;
  label: string;
  payload: unknown;
  created_at: string;
}

interface CartState {
  cart: Cart;
  setCart: (c: Cart | ((c: Cart) => Cart)) => void;
  customer: Customer | null;
  setCustomer: (c: Customer | null) => void;
  saleKey: IdempotencyKeyHolder;
  held: HeldCart[] | null;
  setHeld: (h: HeldCart[] | null) => void;
}

const CartContext = createContext<CartState | null>(null);

export function CartProvider({ children }: { children: ReactNode }) {
  const [cart, setCart] = useState<Cart>(emptyCart);
  const [customer, setCustomer] = useState<Customer | null>(null);
  const [held, setHeld] = useState<HeldCart[] | null>(null);
  const saleKey = useRef(newKeyHolder()).current;
  const linesRef = useRef(0);
  linesRef.current = cart.lines.length;

  useEffect(() => unsavedWork.register(() => saleKey.key !== null || linesRef.current > 0), [saleKey]);

  const value = useMemo(
    () => ({ cart, setCart, customer, setCustomer, saleKey, held, setHeld }),
    [cart, customer, saleKey, held],
  );
  return <CartContext.Provider value={value}>{children}</CartContext.Provider>;
}

export function useCart(): CartState {
  const c = useContext(CartContext);
  if (!c) throw new Error("useCart must be used inside CartProvider");
  return c;
}
