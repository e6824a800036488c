// @vitest-environment jsdom
import { useEffect } from "react";
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { UNAUTHORIZED_EVENT } from "../api/request";
import { AuthProvider, LOGOUT_RETRY_MS, useAuth, type Auth } from "./AuthProvider";

let auth: Auth;
function Probe() {
  const seen = useAuth();
  useEffect(() => {
    auth = seen;
  });
  return null;
}

let logoutAnswers: (() => Response)[];
let logouts = 0;
const json = (status: number, body: unknown) => () => new Response(JSON.stringify(body), { status });

beforeEach(() => {
  vi.useFakeTimers();
  logouts = 0;
  logoutAnswers = [];
  vi.stubGlobal("fetch", async (url: string) => {
    if (url === "/api/setup/status") return json(200, { configured: true, shop_name: "Shop" })();
    if (url === "/api/auth/me") return json(200, { id: "u1", name: "Ama", role: "cashier" })();
    if (url === "/api/auth/logout") {
      logouts++;
      const next = logoutAnswers.shift();
      if (!next) throw new TypeError("Failed to fetch");
      return next();
    }
    throw new Error("unexpected " + url);
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

async function mounted() {
  render(
    <AuthProvider>
      <Probe />
    </AuthProvider>,
  );
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(auth.user?.name).toBe("Ama");
}

test("a sign-out the server never got is sent again every 10 s until it answers 401", async () => {
  await mounted();
  await act(async () => auth.lock());
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(auth.locked).toBe(true);
  expect(logouts).toBe(1);
  await act(() => vi.advanceTimersByTimeAsync(LOGOUT_RETRY_MS));
  expect(logouts).toBe(2);
  logoutAnswers.push(json(401, { error: { code: "no_session", message: "Please log in." } }));
  await act(() => vi.advanceTimersByTimeAsync(LOGOUT_RETRY_MS));
  expect(logouts).toBe(3);
  await act(() => vi.advanceTimersByTimeAsync(5 * LOGOUT_RETRY_MS));
  expect(logouts).toBe(3);
  expect(auth.locked).toBe(true);
  expect(auth.user?.name).toBe("Ama");
});

test("no_session drops the user, but not under the lock", async () => {
  await mounted();
  logoutAnswers.push(() => new Response(null, { status: 204 }));
  await act(async () => auth.lock());
  await act(() => vi.advanceTimersByTimeAsync(0));
  act(() => void window.dispatchEvent(new Event(UNAUTHORIZED_EVENT)));
  expect(auth.user?.name).toBe("Ama");
  await act(() => vi.advanceTimersByTimeAsync(5 * LOGOUT_RETRY_MS));
  expect(logouts).toBe(1);

  logoutAnswers.push(json(401, { error: { code: "no_session", message: "Please log in." } }));
  await act(() => auth.signOut());
  expect(auth.locked).toBe(false);
  expect(auth.user).toBeNull();
});

test("a signed-in user is dropped by no_session", async () => {
  await mounted();
  act(() => void window.dispatchEvent(new Event(UNAUTHORIZED_EVENT)));
  expect(auth.user).toBeNull();
});
