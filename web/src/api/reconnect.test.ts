import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { connectionState } from "./connection";
import { BootWatcher, HEALTH_POLL_MS } from "./reconnect";
import { unsavedWork } from "./unsaved";

let boots: (string | null)[];
let asks = 0;
let reloads = 0;
let watcher: BootWatcher;
let unregister: (() => void) | null = null;

function start(first: string | null) {
  boots = [first];
  watcher = new BootWatcher({
    ask: async () => {
      asks++;
      return boots.length > 1 ? boots.shift()! : boots[0];
    },
    reload: () => reloads++,
  });
  watcher.start();
}

const then = (...next: (string | null)[]) => (boots = [...next, next[next.length - 1]]);

beforeEach(() => {
  vi.useFakeTimers();
  connectionState.reset();
  asks = 0;
  reloads = 0;
});

afterEach(() => {
  watcher.stop();
  unregister?.();
  unregister = null;
  vi.useRealTimers();
});

describe("reconnect", () => {
  test("asks once at start and only polls while unreachable or restarting", async () => {
    start("b1");
    await vi.advanceTimersByTimeAsync(10 * HEALTH_POLL_MS);
    expect(asks).toBe(1);
    expect(watcher.knownBoot).toBe("b1");
    then(null);
    connectionState.markUnreachable();
    await vi.advanceTimersByTimeAsync(HEALTH_POLL_MS - 1);
    expect(asks).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(asks).toBe(2);
    await vi.advanceTimersByTimeAsync(2 * HEALTH_POLL_MS);
    expect(asks).toBe(4);
    expect(connectionState.get().unreachable).toBe(true);
    then("b1");
    await vi.advanceTimersByTimeAsync(HEALTH_POLL_MS);
    expect(connectionState.get()).toEqual({ unreachable: false, restarting: false, needsReload: false });
    await vi.advanceTimersByTimeAsync(5 * HEALTH_POLL_MS);
    expect(asks).toBe(5);
    expect(reloads).toBe(0);
  });

  test("the same boot while restarting keeps waiting; a new boot reloads", async () => {
    start("b1");
    await vi.advanceTimersByTimeAsync(0);
    connectionState.markRestarting();
    then("b1", "b1", "b2");
    await vi.advanceTimersByTimeAsync(2 * HEALTH_POLL_MS);
    expect(connectionState.get().restarting).toBe(true);
    expect(reloads).toBe(0);
    await vi.advanceTimersByTimeAsync(HEALTH_POLL_MS);
    expect(reloads).toBe(1);
    const before = asks;
    await vi.advanceTimersByTimeAsync(5 * HEALTH_POLL_MS);
    expect(asks).toBe(before);
  });

  test("a new boot with unsaved work asks the user to reload", async () => {
    unregister = unsavedWork.register(() => true);
    start("b1");
    await vi.advanceTimersByTimeAsync(0);
    connectionState.markUnreachable();
    then("b2");
    await vi.advanceTimersByTimeAsync(HEALTH_POLL_MS);
    expect(reloads).toBe(0);
    expect(connectionState.get()).toEqual({ unreachable: false, restarting: false, needsReload: true });
    expect(watcher.knownBoot).toBe("b2");
  });

  test("down at start: the first answer is the boot, unless restarting", async () => {
    start(null);
    await vi.advanceTimersByTimeAsync(0);
    connectionState.markUnreachable();
    then("b1");
    await vi.advanceTimersByTimeAsync(HEALTH_POLL_MS);
    expect(watcher.knownBoot).toBe("b1");
    expect(connectionState.get().unreachable).toBe(false);
    expect(reloads).toBe(0);
    watcher.stop();

    start(null);
    await vi.advanceTimersByTimeAsync(0);
    connectionState.markRestarting();
    then("b9");
    await vi.advanceTimersByTimeAsync(HEALTH_POLL_MS);
    expect(reloads).toBe(1);
  });

  test("never two asks in flight", async () => {
    start("b1");
    await vi.advanceTimersByTimeAsync(0);
    let pending = 0;
    let most = 0;
    watcher.stop();
    watcher = new BootWatcher({
      ask: () => {
        pending++;
        most = Math.max(most, pending);
        return new Promise((r) => setTimeout(() => (pending--, r(null)), 5 * HEALTH_POLL_MS));
      },
      reload: () => reloads++,
    });
    watcher.start();
    connectionState.markUnreachable();
    await vi.advanceTimersByTimeAsync(20 * HEALTH_POLL_MS);
    expect(most).toBe(1);
  });
});
