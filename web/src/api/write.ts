// The one way a screen writes to the server: a write of an area module,
// declared there with what it changes, run through `useServerWrite`, which
// keeps its busy and error state and, once the write went through, marks
// what it changed as stale so that what is on screen is asked again.
//
//   const save = useServerWrite(updateCustomerWrite);
//   await save.run({ id, body });          // throws the failure, as the request does
//   <Button disabled={save.busy}>
//
// A money-moving write takes the operation's IdempotencyKeyHolder among its
// arguments and sends under it (requestWithKey), so a retry of the same
// attempt goes under the same key; this layer leaves the key alone.
import { useMutation, useQueryClient, type QueryKey } from "@tanstack/react-query";
import { useCallback, useState } from "react";

export interface Write<A, T> {
  send: (args: A) => Promise<T>;
  // What the write changed, read once it went through.
  changes: (answer: T, args: A) => readonly QueryKey[];
  // Whether the write's answer waits until what is on screen of what it
  // changed has been asked again (a form that closes onto the changed list);
  // by default the answer comes at once and the lists follow.
  waits: boolean;
  // What a failure of it may still have changed (a backup that failed
  // records its failure).
  changesOnFailure: (args: A) => readonly QueryKey[];
}

// A write of an area module: its request and what its success changes.
export function write<A, T>(
  send: (args: A) => Promise<T>,
  changes: (answer: T, args: A) => readonly QueryKey[] = () => [],
  { waits = false, changesOnFailure = () => [] }: { waits?: boolean; changesOnFailure?: (args: A) => readonly QueryKey[] } = {},
): Write<A, T> {
  return { send, changes, waits, changesOnFailure };
}

export interface ServerWrite<A, T> {
  // Sends the write at once; resolves with its answer (for a write that
  // waits, once what it changed has been asked again), rejects with its
  // failure.
  run: (args: A) => Promise<T>;
  // From the moment `run` is called until it settles.
  busy: boolean;
  // The last failure, until the next run or `reset`.
  error: Error | null;
  reset: () => void;
}

interface Sent<A, T> {
  w: Write<A, T>;
  args: A;
  answer: Promise<T>;
}

export function useServerWrite<A, T>(w: Write<A, T>): ServerWrite<A, T> {
  const client = useQueryClient();
  const { mutateAsync, isPending, error, reset } = useMutation<T, Error, Sent<A, T>>({
    mutationFn: (sent) => sent.answer,
    // The request is under way already: nothing to hold back while the
    // browser thinks it is offline (the shop's server may be this machine).
    networkMode: "always",
    // Declared on the hook, not on the call, so it runs even when the
    // screen that asked is gone by the time the answer arrives.
    onSuccess: (answer, sent) => {
      const asked = Promise.all(sent.w.changes(answer, sent.args).map((queryKey) => client.invalidateQueries({ queryKey })));
      return sent.w.waits ? asked.then(() => undefined) : undefined;
    },
    onError: (_err, sent) => {
      for (const queryKey of sent.w.changesOnFailure(sent.args)) void client.invalidateQueries({ queryKey });
    },
  });
  // The mutation's own state reaches the component a moment later; this
  // count is busy from the click that sent the write, so that a second
  // click or an Escape in between finds the form busy already.
  const [running, setRunning] = useState(0);
  const run = useCallback(
    async (args: A) => {
      setRunning((n) => n + 1);
      try {
        // Sent here, in the event that asked for it.
        const answer = w.send(args);
        // Its failure is read through the mutation, a moment later.
        answer.catch(() => undefined);
        return await mutateAsync({ w, args, answer });
      } finally {
        setRunning((n) => n - 1);
      }
    },
    [mutateAsync, w],
  );
  return { run, busy: running > 0 || isPending, error, reset };
}
