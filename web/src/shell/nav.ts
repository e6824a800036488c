// The navigation: groups in order, each item with the roles that see it.
import type { LucideIcon } from "lucide-react";
import {
  Banknote,
  ChartColumn,
  Contact,
  LayoutDashboard,
  Package,
  PackagePlus,
  Receipt,
  Settings,
  ShoppingCart,
  Truck,
  UserCog,
  Wallet,
  Warehouse,
} from "lucide-react";
import type { Role } from "../auth/AuthProvider";

export interface NavItem {
  label: string;
  path: string;
  roles: Role[];
  phone: boolean;
  icon: LucideIcon;
}

export interface NavGroup {
  heading: string;
  items: NavItem[];
}

const all: Role[] = ["owner", "manager", "cashier"];
const staff: Role[] = ["owner", "manager"];

export const navGroups: NavGroup[] = [
  { heading: "Sell", items: [{ label: "Sell", path: "/pos", roles: all, phone: true, icon: ShoppingCart }] },
  {
    heading: "Money",
    items: [
      { label: "Dashboard", path: "/", roles: all, phone: true, icon: LayoutDashboard },
      { label: "Sales", path: "/sales", roles: all, phone: true, icon: Receipt },
      { label: "Cash-up", path: "/cashup", roles: all, phone: true, icon: Banknote },
      { label: "Expenses", path: "/expenses", roles: staff, phone: false, icon: Wallet },
    ],
  },
  {
    heading: "Stock",
    items: [
      { label: "Products", path: "/products", roles: staff, phone: false, icon: Package },
      { label: "Stock", path: "/stock", roles: all, phone: false, icon: Warehouse },
      { label: "Receive stock", path: "/receive", roles: staff, phone: false, icon: PackagePlus },
    ],
  },
  {
    heading: "People",
    items: [
      { label: "Customers", path: "/customers", roles: all, phone: false, icon: Contact },
      { label: "Suppliers", path: "/suppliers", roles: staff, phone: false, icon: Truck },
    ],
  },
  { heading: "Reports", items: [{ label: "Reports", path: "/reports", roles: staff, phone: false, icon: ChartColumn }] },
  {
    heading: "Shop",
    items: [
      { label: "Settings", path: "/settings", roles: staff, phone: false, icon: Settings },
      { label: "Users", path: "/users", roles: ["owner"], phone: false, icon: UserCog },
    ],
  },
];

export function groupsFor(role: Role): NavGroup[] {
  return navGroups
    .map((g) => ({ ...g, items: g.items.filter((i) => i.roles.includes(role)) }))
    .filter((g) => g.items.length > 0);
}

// Dashboard is active on "/" only; the others on their path and below it.
export function isActive(path: string, current: string): boolean {
  if (path === "/") return current === "/";
  return current === path || current.startsWith(path + "/");
}

// A heading is left out where its group's only item carries the same label.
export function showsHeading(g: NavGroup): boolean {
  return !(g.items.length === 1 && g.items[0].label === g.heading);
}
