import { useEffect, useRef } from "react";
import { toast } from "sonner";
import { useStillHere } from "../api/data";
import { errorText } from "../api/errors";

// Shows an error toast once for each failure of a query, while the screen
// is unlocked: the server's message unless `text` words it otherwise.
export function useFailureToast(error: Error | null, text: (e: Error) => string = errorText) {
  const stillHere = useStillHere();
  const shown = useRef<Error | null>(null);
  useEffect(() => {
    if (error === null || error === shown.current) return;
    shown.current = error;
    if (stillHere()) toast.error(text(error));
  }, [error, text, stillHere]);
}
