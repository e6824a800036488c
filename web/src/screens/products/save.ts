// A save of one part of the product editor: one at a time, its toast on
// success (once the product has been asked for again), the server's
// message on failure.
import { toast } from "sonner";
import { useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { useServerWrite, type Write } from "../../api/write";

export function useSave<A, T>(w: Write<A, T>) {
  const saving = useServerWrite(w);
  const stillHere = useStillHere();
  const run = async (args: A, done: string, after?: () => void): Promise<boolean> => {
    try {
      await saving.run(args);
      if (stillHere()) {
        toast.success(done);
        after?.();
      }
      return true;
    } catch (e) {
      if (stillHere()) toast.error(errorText(e));
      return false;
    }
  };
  return { busy: saving.busy, run };
}
