// The till's catalogue, kept fresh: asked at once, every minute and when
// the window gains focus, with the last entity tag, while `enabled` (the
// session unlocked). An answer that arrives after the polling stopped or
// restarted is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { fetchCatalogue } from "./catalogue";
import { errorText } from "./errors";
import type { CatalogueItem } from "../money/types";

export const CATALOGUE_POLL_MS = 60_000;

export interface CataloguePoll {
  items: CatalogueItem[] | null; // null until the first answer
  error: string | null;
  loaded: boolean; // a first answer or failure came
  refresh: () => void;
}

export function useCataloguePoll(enabled: boolean): CataloguePoll {
  const [items, setItems] = useState<CatalogueItem[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const etag = useRef<string | null>(null);
  const generation = useRef(0);
  const running = useRef(false);

  const ask = useCallback(async () => {
    if (!running.current) return;
    const mine = generation.current;
    try {
      const r = await fetchCatalogue(etag.current);
      if (mine !== generation.current) return;
      if (!r.unchanged) {
        etag.current = r.etag;
        setItems(r.items);
      }
      setError(null);
    } catch (e) {
      if (mine !== generation.current) return;
      setError(errorText(e, "Could not load items."));
    }
    setLoaded(true);
  }, []);

  useEffect(() => {
    if (!enabled) return;
    generation.current++;
    running.current = true;
    void ask();
    const timer = window.setInterval(() => void ask(), CATALOGUE_POLL_MS);
    const onFocus = () => void ask();
    window.addEventListener("focus", onFocus);
    return () => {
      generation.current++;
      running.current = false;
      window.clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [enabled, ask]);

  return { items, error, loaded, refresh: ask };
}
