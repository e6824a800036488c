import { Suspense, type ReactNode } from "react";
import { BrowserRouter, Navigate, Route, Routes, useLocation } from "react-router";
import { CircleAlert, CircleCheck, Info, LoaderCircle, TriangleAlert } from "lucide-react";
import { Toaster } from "sonner";
import type { Role } from "./api/types";
import { AuthProvider, useAuth } from "./auth/AuthProvider";
import { LoginScreen } from "./auth/LoginScreen";
import { CartProvider } from "./cart/CartProvider";
import { Button } from "./components/button";
import { AppShell } from "./shell/AppShell";
import { screens, type ScreenPath } from "./shell/nav";
import { ReconnectOverlay } from "./shell/ReconnectOverlay";
import { lazyScreen } from "./lib/lazy-screen";
import { safeNext } from "./lib/next";

const SetupWizard = lazyScreen(() => import("./screens/setup/SetupWizard"));
const SellScreen = lazyScreen(() => import("./screens/sell/SellScreen"));
const ProductList = lazyScreen(() => import("./screens/products/ProductList"));
const NewProduct = lazyScreen(() => import("./screens/products/NewProduct"));
const ProductEditor = lazyScreen(() => import("./screens/products/ProductEditor"));
const StockScreen = lazyScreen(() => import("./screens/stock/StockScreen"));
const ImportScreen = lazyScreen(() => import("./screens/import/ImportScreen"));
const SalesScreen = lazyScreen(() => import("./screens/sales/SalesScreen"));
const CashUpScreen = lazyScreen(() => import("./screens/cashup/CashUpScreen"));
const Dashboard = lazyScreen(() => import("./screens/dashboard/Dashboard"));
const ExpensesScreen = lazyScreen(() => import("./screens/expenses/ExpensesScreen"));
const ReportsScreen = lazyScreen(() => import("./screens/reports/ReportsScreen"));
const SupplierList = lazyScreen(() => import("./screens/purchasing/SupplierList"));
const SupplierAccount = lazyScreen(() => import("./screens/purchasing/SupplierAccount"));
const ReceiveScreen = lazyScreen(() => import("./screens/purchasing/ReceiveScreen"));
const PurchasesScreen = lazyScreen(() => import("./screens/purchasing/PurchasesScreen"));
const SettingsPage = lazyScreen(() => import("./screens/settings/SettingsPage"));
const UsersScreen = lazyScreen(() => import("./screens/users/UsersScreen"));
const CustomersScreen = lazyScreen(() => import("./screens/customers/CustomersScreen"));
const AccountScreen = lazyScreen(() => import("./screens/customers/AccountScreen"));

function Gate({ children }: { children: ReactNode }) {
  const { loading, error, retry } = useAuth();
  if (loading) {
    return <p className="grid h-full place-items-center text-ink-soft">Starting Tavro…</p>;
  }
  if (error) {
    return (
      <div className="grid h-full place-content-center justify-items-center gap-3">
        <p role="alert" className="text-lg">
          Can't reach Tavro.
        </p>
        <Button onClick={retry}>Try again</Button>
      </div>
    );
  }
  return <>{children}</>;
}

function SetupGate() {
  const { status } = useAuth();
  const location = useLocation();
  if (status?.configured) return <Navigate to={safeNext(location.state)} replace />;
  return (
    <Suspense fallback={null}>
      <SetupWizard />
    </Suspense>
  );
}

function LoginGate() {
  const { status, user } = useAuth();
  if (!status?.configured) return <Navigate to="/setup" replace />;
  if (user) return <Navigate to="/" replace />;
  return <LoginScreen />;
}

function ShellGate() {
  const { status, user } = useAuth();
  if (!status?.configured) return <Navigate to="/setup" replace />;
  if (!user) return <Navigate to="/login" replace />;
  return (
    <CartProvider key={user.id}>
      <AppShell />
    </CartProvider>
  );
}

function Guard({ roles, children }: { roles: readonly Role[]; children: ReactNode }) {
  const { user } = useAuth();
  if (!user || !roles.includes(user.role)) return <Navigate to="/" replace />;
  return <>{children}</>;
}

// Every screen of the shell by its path.
const built: Record<ScreenPath, ReactNode> = {
  "": <Dashboard />,
  pos: <SellScreen />,
  products: <ProductList />,
  "products/new": <NewProduct />,
  "products/:id": <ProductEditor />,
  stock: <StockScreen />,
  import: <ImportScreen />,
  sales: <SalesScreen />,
  cashup: <CashUpScreen />,
  expenses: <ExpensesScreen />,
  reports: <ReportsScreen />,
  suppliers: <SupplierList />,
  "suppliers/:id": <SupplierAccount />,
  receive: <ReceiveScreen />,
  purchases: <PurchasesScreen />,
  settings: <SettingsPage />,
  users: <UsersScreen />,
  customers: <CustomersScreen />,
  "customers/:id": <AccountScreen />,
};

export function App() {
  return (
    <BrowserRouter>
      <AuthProvider>
        <Gate>
          <Routes>
            <Route path="/setup" element={<SetupGate />} />
            <Route path="/login" element={<LoginGate />} />
            <Route element={<ShellGate />}>
              {screens.map((s) => {
                const shown = <Suspense fallback={null}>{built[s.path]}</Suspense>;
                return s.path === "" ? (
                  <Route key="" index element={<Guard roles={s.roles}>{shown}</Guard>} />
                ) : (
                  <Route key={s.path} path={s.path} element={<Guard roles={s.roles}>{shown}</Guard>} />
                );
              })}
            </Route>
            <Route path="*" element={<Navigate to="/" replace />} />
          </Routes>
        </Gate>
      </AuthProvider>
      <ReconnectOverlay />
      <Toaster
        position="bottom-center"
        offset={{ bottom: 88 }}
        mobileOffset={{ bottom: 88 }}
        theme="light"
        icons={{
          success: <CircleCheck className="size-4" />,
          info: <Info className="size-4" />,
          warning: <TriangleAlert className="size-4" />,
          error: <CircleAlert className="size-4" />,
          loading: <LoaderCircle className="size-4 animate-spin" />,
        }}
      />
    </BrowserRouter>
  );
}
