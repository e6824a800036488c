// The one way a screen holds server data: TanStack Query, set up here for
// this shop's rules. A screen asks with `useServerData(someQuery(...))`,
// where the query comes from an area module (sales.ts, customers.ts, ...),
// and writes with `useServerWrite(someWrite)` (write.ts), whose area module
// declares what the write changes.
//
// What the layer owns, so that no screen has to:
// - loading and error state (`isPending`, `error`, `data`);
// - one request for the same key however many parts of the page ask;
// - while the session is locked nothing is asked, and locking drops every
//   answer still on its way (`setSessionLocked`);
// - an answer for an earlier key never shows under the current one;
// - asking again when the window gains focus and at a query's interval;
// - keeping the catalogue with its ETag (catalogue.ts).
import { createContext, createElement, useCallback, useContext, useEffect, useRef, type ReactNode } from "react";
import {
  QueryClient,
  QueryClientProvider,
  useQuery,
  type QueryKey,
  type UseQueryOptions,
  type UseQueryResult,
} from "@tanstack/react-query";

export function newQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        // A failed ask shows its error; the next focus, interval or
        // invalidation asks again. Retrying behind the user's back would
        // hide a server that is down from the reconnect overlay.
        retry: false,
        refetchOnWindowFocus: true,
        refetchIntervalInBackground: true,
      },
      mutations: { retry: false },
    },
  });
}

export const queryClient = newQueryClient();

// Whether the session is locked, set by the sign-in provider the moment it
// locks or unlocks. Locking drops every answer still on its way; what was
// asked is asked again once a screen needs it unlocked.
let lockedNow = false;

export function setSessionLocked(locked: boolean, client: QueryClient = queryClient) {
  lockedNow = locked;
  if (locked) void client.cancelQueries();
}

// Forgets everything: on signing out or another user signing in.
export function forgetServerData(client: QueryClient = queryClient) {
  void client.cancelQueries();
  client.clear();
}

// A write whose answer is the new state of a read (an update check answers
// the updater's status): shown at once in place of asking again.
export function setServerData<T>(queryKey: QueryKey, data: T) {
  queryClient.setQueryData(queryKey, data);
}

const LockedContext = createContext(false);

// Gives the layer the session's lock. The window's focus also counts as
// focus (the query library listens to the page becoming visible only).
export function DataProvider({ locked, client = queryClient, children }: { locked: boolean; client?: QueryClient; children: ReactNode }) {
  useEffect(() => {
    const onFocus = () => client.getQueryCache().onFocus();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [client]);
  return createElement(QueryClientProvider, { client }, createElement(LockedContext.Provider, { value: locked }, children));
}

// A query of an area module, asked while the session is unlocked (and
// while the query's own `enabled` allows).
export function useServerData<T, K extends QueryKey = QueryKey>(options: UseQueryOptions<T, Error, T, K>): UseQueryResult<T, Error> {
  const locked = useContext(LockedContext);
  return useQuery({ ...options, enabled: !locked && (options.enabled ?? true) });
}

// For the answer of a write: true while the component is mounted and the
// session unlocked, read when the answer arrives. An answer that finds it
// false shows nothing (no toast over the lock screen, no state set on a
// screen that is gone).
export function useStillHere(): () => boolean {
  const mounted = useMounted();
  return useCallback(() => mounted() && !lockedNow, [mounted]);
}

// True while the component is mounted. For an answer that must reach the
// screen even across a lock: a sale that went through shows its receipt
// once the cashier unlocks.
export function useMounted(): () => boolean {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return useCallback(() => mounted.current, []);
}

export function useLocked(): boolean {
  return useContext(LockedContext);
}
