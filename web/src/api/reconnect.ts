// Riding out a lost connection or a restart: while the server is
// unreachable or restarting, /api/health is asked every 2 s and its `boot`
// compared with the one this page was loaded from.
import { connectionState } from "./connection";
import { unsavedWork } from "./unsaved";

export const HEALTH_POLL_MS = 2000;

// The boot of a health answer, or null for no usable answer.
export async function askBoot(): Promise<string | null> {
  try {
    const res = await fetch("/api/health", { cache: "no-store", credentials: "same-origin" });
    if (!res.ok) return null;
    const body: unknown = await res.json();
    const boot = body !== null && typeof body === "object" ? (body as { boot?: unknown }).boot : undefined;
    return typeof boot === "string" ? boot : null;
  } catch {
    return null;
  }
}

export interface WatcherDeps {
  ask: () => Promise<string | null>;
  reload: () => void;
}

export class BootWatcher {
  private known: string | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private inFlight = false;
  private stopped = false;
  private unsubscribe: (() => void) | null = null;
  private readonly deps: WatcherDeps;

  constructor(deps: WatcherDeps) {
    this.deps = deps;
  }

  get knownBoot() {
    return this.known;
  }

  start() {
    this.inFlight = true;
    void this.deps.ask().then((boot) => {
      this.inFlight = false;
      if (boot !== null && this.known === null) this.known = boot;
    });
    this.unsubscribe = connectionState.subscribe(() => this.sync());
    this.sync();
  }

  stop() {
    this.stopped = true;
    this.unsubscribe?.();
    this.clear();
  }

  private clear() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  private sync() {
    const s = connectionState.get();
    const wanted = !this.stopped && (s.unreachable || s.restarting);
    if (wanted && this.timer === null) this.timer = setInterval(() => void this.tick(), HEALTH_POLL_MS);
    if (!wanted) this.clear();
  }

  private async tick() {
    if (this.inFlight) return;
    this.inFlight = true;
    let boot: string | null;
    try {
      boot = await this.deps.ask();
    } finally {
      this.inFlight = false;
    }
    if (boot === null || this.stopped) return;
    const restarting = connectionState.get().restarting;
    if (this.known === null && !restarting) {
      this.known = boot;
      connectionState.reset();
      return;
    }
    if (this.known === null || boot !== this.known) {
      this.clear();
      this.stopped = true;
      if (unsavedWork.any()) {
        this.known = boot;
        connectionState.markNeedsReload();
      } else {
        this.deps.reload();
      }
      return;
    }
    if (!restarting) connectionState.reset();
  }
}
