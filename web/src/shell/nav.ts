// The screens of the shell with the roles that may open them (the one table
// of who sees what), and the navigation: groups in order, each item one of
// those screens.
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
import type { Role } from "../api/types";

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

// Every screen of the shell by its path (under "/"), its title and who may
// open it; the route table and the navigation both read it.
export const screens = [
  { path: "", title: "Dashboard", roles: all },
  { path: "pos", title: "Sell", roles: all },
  { path: "stock", title: "Stock", roles: all },
  { path: "sales", title: "Sales", roles: all },
  { path: "customers", title: "Customers", roles: all },
  { path: "customers/:id", title: "Customer account", roles: all },
  { path: "suppliers", title: "Suppliers", roles: staff },
  { path: "suppliers/:id", title: "Supplier", roles: staff },
  { path: "receive", title: "Receive stock", roles: staff },
  { path: "purchases", title: "Purchases", roles: staff },
  { path: "cashup", title: "Cash-up", roles: all },
  { path: "expenses", title: "Expenses", roles: staff },
  { path: "reports", title: "Reports", roles: staff },
  { path: "settings", title: "Settings", roles: staff },
  { path: "import", title: "Import a catalogue", roles: staff },
  { path: "users", title: "Users", roles: ["owner"] },
  { path: "products", title: "Products", roles: staff },
  { path: "products/new", title: "New product", roles: staff },
  { path: "products/:id", title: "Product", roles: staff },
] as const satisfies readonly { path: string; title: string; roles: Role[] }[];

export type ScreenPath = (typeof screens)[number]["path"];

const rolesOf = (path: ScreenPath): Role[] => screens.find((s) => s.path === path)!.roles;

// A navigation item for the screen at `path`.
const item = (label: string, path: ScreenPath, phone: boolean, icon: LucideIcon): NavItem => ({
  label,
  path: "/" + path,
  roles: rolesOf(path),
  phone,
  icon,
});

export const navGroups: NavGroup[] = [
  { heading: "Sell", items: [item("Sell", "pos", true, ShoppingCart)] },
  {
    heading: "Money",
    items: [
      item("Dashboard", "", true, LayoutDashboard),
      item("Sales", "sales", true, Receipt),
      item("Cash-up", "cashup", true, Banknote),
      item("Expenses", "expenses", false, Wallet),
    ],
  },
  {
    heading: "Stock",
    items: [
      item("Products", "products", false, Package),
      item("Stock", "stock", false, Warehouse),
      item("Receive stock", "receive", false, PackagePlus),
    ],
  },
  { heading: "People", items: [item("Customers", "customers", false, Contact), item("Suppliers", "suppliers", false, Truck)] },
  { heading: "Reports", items: [item("Reports", "reports", false, ChartColumn)] },
  { heading: "Shop", items: [item("Settings", "settings", false, Settings), item("Users", "users", false, UserCog)] },
];

export function groupsFor(role: Role): NavGroup[] {
  return navGroups.map((g) => ({ ...g, items: g.items.filter((i) => i.roles.includes(role)) })).filter((g) => g.items.length > 0);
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
