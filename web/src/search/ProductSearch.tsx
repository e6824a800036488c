// The search box of the till, which also takes a barcode scanner's input:
// a code typed fast and Enter.
import { useId, useMemo, useState, type KeyboardEvent, type Ref } from "react";
import { Search } from "lucide-react";
import { defaultUnit } from "../cart/cart";
import { StatusMark } from "../components/display";
import { formatMoney, formatQuantityWithUnit } from "../money/money";
import type { CatalogueItem } from "../money/types";
import { cn } from "../lib/cn";
import { lookupFor } from "./lookup";
import { oneLine, stockMark, type DisplayName } from "./search";

export const SHOWN_MATCHES = 8;

export function ProductSearch({
  items,
  text,
  onText,
  onAdd,
  name,
  keyHint,
  readOnly,
  inputRef,
  srOnlyLabel = true,
}: {
  items: CatalogueItem[];
  text: string;
  onText: (text: string) => void;
  onAdd: (item: CatalogueItem) => void;
  name: (item: CatalogueItem) => DisplayName;
  keyHint?: string;
  readOnly?: boolean;
  inputRef?: Ref<HTMLInputElement>;
  srOnlyLabel?: boolean;
}) {
  const id = useId();
  const [highlight, setHighlight] = useState(0);
  // The code that matched nothing, said in the status line until the text
  // changes.
  const [unknown, setUnknown] = useState<string | null>(null);
  const lookup = lookupFor(items);
  const matches = useMemo(() => lookup.match(text, SHOWN_MATCHES), [lookup, text]);
  const open = !readOnly && matches.length > 0;
  const at = Math.min(highlight, Math.max(matches.length - 1, 0));

  const add = (item: CatalogueItem) => {
    onAdd(item);
    onText("");
    setHighlight(0);
    setUnknown(null);
  };
  const change = (value: string) => {
    onText(value);
    setHighlight(0);
    setUnknown(null);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (readOnly) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      if (matches.length === 0) return;
      e.preventDefault();
      const step = e.key === "ArrowDown" ? 1 : -1;
      setHighlight((at + step + matches.length) % matches.length);
    } else if (e.key === "Enter" && !e.ctrlKey && !e.metaKey) {
      // The box's own text, not the last drawn list: a scanner types faster
      // than the screen redraws. A code that is a variant's SKU is that
      // variant, whatever else matches.
      const typed = e.currentTarget.value;
      const item = lookup.sku(typed) ?? (typed === text ? matches[at] : lookup.match(typed, 1)[0]);
      e.preventDefault();
      if (item) {
        add(item);
      } else if (typed.trim() !== "") {
        // The whole text selected: the next scan replaces it instead of
        // being appended to it.
        e.currentTarget.select();
        setUnknown(typed.trim());
      }
    } else if (e.key === "Escape") {
      if (text === "") return;
      e.preventDefault();
      e.stopPropagation();
      change("");
    }
  };

  return (
    <div data-slot="product-search" className="relative">
      <label htmlFor={id} className={cn("text-sm font-semibold", srOnlyLabel && "sr-only")}>
        Search products
      </label>
      <div className="relative">
        <Search className="pointer-events-none absolute top-1/2 left-3 size-5 -translate-y-1/2 text-ink-soft" aria-hidden />
        <input
          id={id}
          ref={inputRef}
          data-slot="input"
          role="combobox"
          aria-expanded={open}
          aria-controls={`${id}-list`}
          aria-autocomplete="list"
          aria-activedescendant={open ? `${id}-opt-${at}` : undefined}
          autoComplete="off"
          spellCheck={false}
          readOnly={readOnly}
          value={text}
          placeholder="Search or scan: name, alias or SKU"
          onChange={(e) => change(e.target.value)}
          onKeyDown={onKeyDown}
          className={cn(
            "h-12 w-full rounded-[var(--radius)] border border-green-900/25 bg-paper-light pr-14 pl-10 text-base outline-none",
            "focus-visible:border-green-600 focus-visible:ring-3 focus-visible:ring-green-600/30",
          )}
        />
        {keyHint ? (
          <kbd className="pointer-events-none absolute top-1/2 right-3 -translate-y-1/2 rounded border border-green-900/20 px-1.5 text-xs text-ink-soft max-sm:hidden">
            {keyHint}
          </kbd>
        ) : null}
      </div>
      <p role="status" aria-live="polite" className={cn("min-h-0 text-sm font-semibold text-stamp", unknown === null && "sr-only")}>
        {unknown !== null ? `No item matches ${unknown}` : ""}
      </p>
      {open ? (
        <ul
          id={`${id}-list`}
          role="listbox"
          aria-label="Matching products"
          className="absolute inset-x-0 top-full z-20 mt-1 max-h-[60vh] overflow-y-auto rounded-[var(--radius)] border border-green-900/15 bg-paper-light py-1 shadow-lg"
        >
          {matches.map((item, i) => {
            const unit = defaultUnit(item);
            const out = stockMark(item) === "out";
            return (
              <li
                key={item.variant_id}
                id={`${id}-opt-${i}`}
                role="option"
                aria-selected={i === at}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => add(item)}
                onMouseEnter={() => setHighlight(i)}
                className={cn("flex min-h-11 cursor-pointer items-center gap-3 px-3 py-1.5", i === at && "bg-green-100")}
              >
                <span className="min-w-0 flex-1 truncate font-semibold">{oneLine(name(item))}</span>
                {out ? (
                  <StatusMark status="out" />
                ) : (
                  <span className="text-sm text-ink-soft">{formatQuantityWithUnit(item.on_hand_milli ?? 0, item.base_unit)}</span>
                )}
                <span className="tabular-nums">{unit ? formatMoney(unit.price_pesewas) : ""}</span>
              </li>
            );
          })}
        </ul>
      ) : (
        <ul id={`${id}-list`} role="listbox" aria-label="Matching products" hidden />
      )}
    </div>
  );
}
