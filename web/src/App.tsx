import { lazy, Suspense, type ReactNode } from "react";
import { BrowserRouter, Navigate, Route, Routes, useLocation } from "react-router";
import { CircleAlert, CircleCheck, Info, LoaderCircle, TriangleAlert } from "lucide-react";
import { Toaster } from "sonner";
import { AuthProvider, useAuth, type Role } from "./auth/AuthProvider";
import { LoginScreen } from "./auth/LoginScreen";
import { CartProvider } from "./cart/CartProvider";
import { Button } from "./components/button";
import { AppShell } from "./shell/AppShell";
import { ReconnectOverlay } from "./shell/ReconnectOverlay";
import { Later } from "./screens/Later";
import { safeNext } from "./lib/next";

const SetupWizard = lazy(() => import("./screens/setup/SetupWizard"));
const SellScreen = lazy(() => import("./screens/sell/SellScreen"));

const all: Role[] = ["owner", "manager", "cashier"];
const staff: Role[] = ["owner", "manager"];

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

function Guard({ roles, children }: { roles: Role[]; children: ReactNode }) {
  const { user } = useAuth();
  if (!user || !roles.includes(user.role)) return <Navigate to="/" replace />;
  return <>{children}</>;
}

// The screens of the shell; those without an element are still to come.
const screens: { path: string; title: string; roles: Role[]; element?: ReactNode }[] = [
  { path: "pos", title: "Sell", roles: all, element: <SellScreen /> },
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
];

export function App() {
  return (
    <BrowserRouter>
      <AuthProvider>
        <Gate>
          <Routes>
            <Route path="/setup" element={<SetupGate />} />
            <Route path="/login" element={<LoginGate />} />
            <Route element={<ShellGate />}>
              <Route index element={<Later title="Dashboard" />} />
              {screens.map((s) => (
                <Route
                  key={s.path}
                  path={s.path}
                  element={
                    <Guard roles={s.roles}>
                      {s.element ? <Suspense fallback={null}>{s.element}</Suspense> : <Later title={s.title} />}
                    </Guard>
                  }
                />
              ))}
            </Route>
            <Route path="*" element={<Navigate to="/" replace />} />
          </Routes>
        </Gate>
      </AuthProvider>
      <ReconnectOverlay />
      <Toaster
        position="bottom-center"
        offset={88}
        mobileOffset={88}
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
