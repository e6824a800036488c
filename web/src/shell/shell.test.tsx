// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { forgetServerData } from "../api/data";
import { SAVED_EVENT } from "../api/request";
import { AuthProvider } from "../auth/AuthProvider";
import { NoticesBanner } from "./NoticesBanner";
import { SavedIndicator, SAVED_SHOWN_MS } from "./SavedIndicator";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  forgetServerData();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

test("the saved pill stays 1.5 s after the last save", async () => {
  render(<SavedIndicator />);
  const saved = () => act(() => void window.dispatchEvent(new Event(SAVED_EVENT)));
  expect(screen.queryByText("Saved ✓")).toBeNull();
  saved();
  await act(() => vi.advanceTimersByTimeAsync(1000));
  saved();
  await act(() => vi.advanceTimersByTimeAsync(SAVED_SHOWN_MS - 1));
  expect(screen.queryByText("Saved ✓")).not.toBeNull();
  await act(() => vi.advanceTimersByTimeAsync(1));
  expect(screen.queryByText("Saved ✓")).toBeNull();
});

const notices = [
  { id: "n1", kind: "update_rolled_back", message: "The update didn't work, so Tavro went back.", at: "2026-01-01T00:00:00Z" },
  { id: "n2", kind: "port_changed", message: "Tavro now uses port 47816.", at: "2026-01-01T00:00:00Z" },
];

async function banner(role: string, list: unknown[] = notices, update: unknown = null) {
  vi.stubGlobal("fetch", async (url: string) => {
    const body =
      url === "/api/setup/status"
        ? { configured: true, shop_name: "Shop" }
        : url === "/api/auth/me"
          ? { id: "u1", name: "Esi", role }
          : url === "/api/system/notices"
            ? list
            : url === "/api/system/update"
              ? update
              : null;
    return new Response(JSON.stringify(body), { status: body ? 200 : 404 });
  });
  render(
    <AuthProvider>
      <NoticesBanner />
    </AuthProvider>,
  );
  // Each round lets the next answer in the chain (setup status, the user,
  // the notices) land and the data layer's batched update draw.
  for (let i = 0; i < 5; i++) await act(() => vi.advanceTimersByTimeAsync(10));
}

test.each([
  ["manager", 0],
  ["owner", 2],
])("a %s sees rolled-back updates as alerts, with %i Dismiss buttons", async (role, dismiss) => {
  await banner(role);
  expect(screen.getByRole("alert").textContent).toContain("The update didn't work");
  expect(screen.getByRole("status").textContent).toContain("port 47816");
  expect(screen.queryAllByRole("button", { name: "Dismiss" })).toHaveLength(dismiss);
});

test("a cashier sees no notices", async () => {
  await banner("cashier");
  expect(screen.queryByRole("alert")).toBeNull();
  expect(screen.queryByRole("status")).toBeNull();
});

const status = (ready: string, installNow: boolean) => ({
  enabled: true,
  current: "1.3.0",
  latest: "1.4.0",
  ready,
  last_checked_at: null,
  error: "",
  install_now: installNow,
});

test.each([
  [status("1.4.0", true), true],
  [status("1.4.0", false), false],
  [status("", true), false],
])("an owner with an update ready is offered Restart now when a version waits and can go in now (%j)", async (update, offered) => {
  const ready = [{ id: "n3", kind: "update_ready", message: "Tavro 1.4.0 is ready.", at: "2026-01-01T00:00:00Z" }];
  await banner("owner", ready, update);
  expect(screen.getByRole("status").textContent).toContain("1.4.0 is ready");
  expect(screen.queryAllByRole("button", { name: "Restart now" })).toHaveLength(offered ? 1 : 0);
});
