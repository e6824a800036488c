// A screen whose code is fetched the first time it opens. A fetch that
// fails because the server can't be reached is a lost connection like any
// other: the reconnect overlay takes over and the code is asked for again
// once the server answers, while the page and its cart stay as they are.
import { lazy, type ComponentType } from "react";
import { connectionState } from "../api/connection";
import { askBoot } from "../api/reconnect";

// Resolves once the page no longer counts the server as unreachable (it
// answered, or came back as a new start the page has to reload into).
function reachable(): Promise<void> {
  return new Promise((resolve) => {
    const off = connectionState.subscribe((s) => {
      if (s.unreachable) return;
      off();
      resolve();
    });
    if (!connectionState.get().unreachable) {
      off();
      resolve();
    }
  });
}

export async function loadRetrying<T>(load: () => Promise<T>, ask: () => Promise<string | null> = askBoot): Promise<T> {
  let answered = 0;
  for (;;) {
    try {
      return await load();
    } catch (err) {
      // A server that answers around two failed fetches in a row leaves
      // the fault with the code itself, which no retry would mend.
      if ((await ask()) !== null) {
        if (++answered >= 2) throw err;
        continue;
      }
      connectionState.markUnreachable();
      await reachable();
    }
  }
}

export function lazyScreen<P extends object>(load: () => Promise<{ default: ComponentType<P> }>) {
  return lazy(() => loadRetrying(load));
}
