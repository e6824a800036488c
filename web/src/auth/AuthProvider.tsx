// Who is signed in, whether the shop is set up, and the lock.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { DataProvider, forgetServerData, setSessionLocked } from "../api/data";
import { UNAUTHORIZED_EVENT } from "../api/request";
import { ApiError } from "../api/errors";
import { getSetupStatus } from "../api/setup";
import type { SetupStatus, User } from "../api/types";
import { getMe, signIn, signOut as signOutOnServer } from "../api/users";

export type { Role, SetupStatus, User } from "../api/types";

export interface Auth {
  loading: boolean;
  status: SetupStatus | null;
  user: User | null;
  setUser: (u: User | null) => void;
  refreshStatus: () => Promise<void>;
  signOut: () => Promise<void>;
  locked: boolean;
  lock: () => void;
  unlock: (pin: string) => Promise<void>;
  error: string | null;
  retry: () => void;
}

const AuthContext = createContext<Auth | null>(null);

export const LOGOUT_RETRY_MS = 10_000;

export function roleLabel(role: string): string {
  return role === "owner" ? "Owner" : role === "manager" ? "Manager" : role === "cashier" ? "Cashier" : role;
}

const isNoSession = (e: unknown) => e instanceof ApiError && e.status === 401;

export function AuthProvider({ children }: { children: ReactNode }) {
  const [loading, setLoading] = useState(true);
  const [status, setStatus] = useState<SetupStatus | null>(null);
  const [user, setSignedIn] = useState<User | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [locked, setLocked] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const [owedSignOut, setOwedSignOut] = useState(false);
  const userRef = useRef<User | null>(null);

  // What one user's screens asked for is never shown to another: the data
  // layer forgets it before the next user's screens are drawn.
  const setUser = useCallback((u: User | null) => {
    if ((userRef.current?.id ?? null) !== (u?.id ?? null)) forgetServerData();
    userRef.current = u;
    setSignedIn(u);
  }, []);

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const s = await getSetupStatus();
        let me: User | null = null;
        if (s.configured) {
          try {
            me = await getMe();
          } catch {
            me = null;
          }
        }
        if (!live) return;
        setStatus(s);
        setUser(me);
      } catch {
        if (live) setError("Can't reach Tavro.");
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [attempt, setUser]);

  // A request answered "no session" drops the user, except under the lock,
  // where a late answer must not throw the locked user out.
  useEffect(() => {
    if (locked) return;
    const drop = () => setUser(null);
    window.addEventListener(UNAUTHORIZED_EVENT, drop);
    return () => window.removeEventListener(UNAUTHORIZED_EVENT, drop);
  }, [locked, setUser]);

  // A sign-out the server never heard of is sent again while locked.
  useEffect(() => {
    if (!locked || !owedSignOut) return;
    const id = window.setInterval(async () => {
      try {
        await signOutOnServer();
        setOwedSignOut(false);
      } catch (e) {
        if (isNoSession(e)) setOwedSignOut(false);
      }
    }, LOGOUT_RETRY_MS);
    return () => window.clearInterval(id);
  }, [locked, owedSignOut]);

  const refreshStatus = useCallback(async () => {
    setStatus(await getSetupStatus());
  }, []);

  const signOut = useCallback(async () => {
    try {
      await signOutOnServer();
    } catch (e) {
      if (!isNoSession(e)) {
        toast.error("Couldn't log out. Is Tavro running?");
        return;
      }
    }
    setOwedSignOut(false);
    setSessionLocked(false);
    setLocked(false);
    setUser(null);
  }, [setUser]);

  const lock = useCallback(() => {
    setSessionLocked(true);
    setLocked(true);
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    signOutOnServer().catch((e) => {
      if (!isNoSession(e)) setOwedSignOut(true);
    });
  }, []);

  const unlock = useCallback(
    async (pin: string) => {
      const who = userRef.current;
      if (!who) throw new Error("Nobody is signed in.");
      const u = await signIn(who.id, pin);
      setSessionLocked(false);
      setUser(u);
      setOwedSignOut(false);
      setLocked(false);
    },
    [setUser],
  );

  const retry = useCallback(() => {
    setError(null);
    setLoading(true);
    setAttempt((n) => n + 1);
  }, []);

  const value = useMemo<Auth>(
    () => ({ loading, status, user, setUser, refreshStatus, signOut, locked, lock, unlock, error, retry }),
    [loading, status, user, setUser, refreshStatus, signOut, locked, lock, unlock, error, retry],
  );
  return (
    <AuthContext.Provider value={value}>
      <DataProvider locked={locked}>{children}</DataProvider>
    </AuthContext.Provider>
  );
}

export function useAuth(): Auth {
  const a = useContext(AuthContext);
  if (!a) throw new Error("useAuth must be used inside AuthProvider");
  return a;
}
