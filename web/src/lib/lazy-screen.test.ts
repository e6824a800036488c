import { afterEach, expect, test, vi } from "vitest";
import { connectionState } from "../api/connection";
import { loadRetrying } from "./lazy-screen";

afterEach(() => connectionState.reset());

test("a fetch that fails while the server is down waits for it to answer, then loads", async () => {
  const load = vi.fn().mockRejectedValueOnce(new TypeError("Failed to fetch dynamically imported module")).mockResolvedValue("screen");
  const loaded = loadRetrying(load, async () => null);
  await vi.waitFor(() => expect(connectionState.get().unreachable).toBe(true));
  expect(load).toHaveBeenCalledTimes(1);
  connectionState.markNeedsReload();
  await expect(loaded).resolves.toBe("screen");
  expect(load).toHaveBeenCalledTimes(2);
});

test("a screen that fails while the server answers is tried once more, then the fault is its own", async () => {
  const fault = new Error("broken screen");
  const load = vi.fn().mockRejectedValue(fault);
  await expect(loadRetrying(load, async () => "boot-1")).rejects.toBe(fault);
  expect(load).toHaveBeenCalledTimes(2);
  expect(connectionState.get().unreachable).toBe(false);
});
