// The page's connection state, shared by every screen: whether the server
// could not be reached, is restarting, or came back as a new start-up that
// the user should reload into.

export interface Connection {
  unreachable: boolean;
  restarting: boolean;
  needsReload: boolean;
}

type Listener = (state: Connection) => void;

let state: Connection = { unreachable: false, restarting: false, needsReload: false };
const listeners = new Set<Listener>();

function set(next: Connection) {
  if (next.unreachable === state.unreachable && next.restarting === state.restarting && next.needsReload === state.needsReload) return;
  state = next;
  for (const l of [...listeners]) l(state);
}

export const connectionState = {
  get: (): Connection => state,
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
  markUnreachable: () => set({ ...state, unreachable: true }),
  markRestarting: () => set({ ...state, restarting: true }),
  markNeedsReload: () => set({ unreachable: false, restarting: false, needsReload: true }),
  reset: () => set({ unreachable: false, restarting: false, needsReload: false }),
};

// The answer of an action that may restart the server (a restore, an
// update, the network mode). The page must know the server is going away
// whatever happened to the screen that asked, locked or gone meanwhile, so
// the reconnect overlay waits for the new start and reloads; the request
// modules pass every such answer through here.
export function restartingAnswer<T extends { restarting: boolean }>(answer: T): T {
  if (answer.restarting) connectionState.markRestarting();
  return answer;
}
