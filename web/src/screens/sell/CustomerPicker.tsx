// Finding the customer of a sale, or adding a new one on the spot.
import { useId, useMemo, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { customersQuery, saveCustomerWrite } from "../../api/customers";
import { useServerData, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import type { Customer } from "../../api/types";
import { useServerWrite } from "../../api/write";
import { limitText } from "../../cart/checkout";
import { Button } from "../../components/button";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../components/dialog";
import { Field, Input, Label } from "../../components/form";
import { formatMoney } from "../../money/money";
import { cn } from "../../lib/cn";
import { useDebounced } from "../../lib/debounce";

export const CUSTOMER_SEARCH_DELAY_MS = 250;

export function CustomerPicker({ locked, onPick, onClose }: { locked: boolean; onPick: (c: Customer) => void; onClose: () => void }) {
  const id = useId();
  const [mode, setMode] = useState<"find" | "add">("find");
  const [text, setText] = useState("");
  const [highlighted, setHighlight] = useState<{ q: string; at: number }>({ q: "", at: 0 });
  const [error, setError] = useState<string | null>(null);
  const [form, setForm] = useState({ name: "", phone: "" });
  const adding = useServerWrite(saveCustomerWrite);
  const sending = adding.busy;
  const findRef = useRef<HTMLInputElement>(null);
  const stillHere = useStillHere();

  // Asked once the text has rested; an answer for an earlier text never
  // shows under the current one.
  const q = useDebounced(text.trim(), CUSTOMER_SEARCH_DELAY_MS);
  const list = useServerData({ ...customersQuery({ q }), enabled: mode === "find" && !locked });
  const found = useMemo(() => (list.data ?? []).filter((c) => c.active), [list.data]);
  const listError = list.error ? errorText(list.error) : null;
  // A new list highlights its first customer.
  const highlight = highlighted.q === q ? Math.min(highlighted.at, Math.max(found.length - 1, 0)) : 0;

  const keys = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      if (found.length === 0) return;
      e.preventDefault();
      const step = e.key === "ArrowDown" ? 1 : -1;
      setHighlight({ q, at: (highlight + step + found.length) % found.length });
    } else if (e.key === "Enter") {
      e.preventDefault();
      const c = found[highlight];
      if (c) onPick(c);
    }
  };

  const startAdding = () => {
    const t = text.trim();
    setForm(/^[0-9 +]+$/.test(t) ? { name: "", phone: t } : { name: t, phone: "" });
    setError(null);
    setMode("add");
  };

  const add = async (e: FormEvent) => {
    e.preventDefault();
    if (sending || locked || form.name.trim() === "") return;
    setError(null);
    try {
      const c = await adding.run({ id: null, body: { name: form.name.trim(), phone: form.phone.trim() } });
      if (stillHere()) onPick(c);
    } catch (err) {
      if (stillHere()) setError(errorText(err));
    }
  };

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent initialFocus={findRef} finalFocus={false}>
        <DialogHeader>
          <DialogTitle>Customer</DialogTitle>
        </DialogHeader>
        {mode === "find" ? (
          <>
            <DialogBody>
              <div className="grid gap-1.5">
                <Label htmlFor={id}>Find customer</Label>
                <Input
                  id={id}
                  ref={findRef}
                  role="combobox"
                  aria-expanded={found.length > 0}
                  aria-controls={`${id}-list`}
                  aria-activedescendant={found.length > 0 ? `${id}-c-${highlight}` : undefined}
                  autoComplete="off"
                  placeholder="Name or phone"
                  value={text}
                  onChange={(e) => setText(e.target.value)}
                  onKeyDown={keys}
                />
              </div>
              {listError ? (
                <p role="alert" className="text-sm text-stamp">
                  {listError}
                </p>
              ) : null}
              {found.length === 0 ? <p className="text-ink-soft">No matching customers.</p> : null}
              <ul id={`${id}-list`} role="listbox" aria-label="Matching customers" className="grid gap-1" hidden={found.length === 0}>
                {found.map((c, i) => (
                  <li
                    key={c.id}
                    id={`${id}-c-${i}`}
                    role="option"
                    aria-selected={i === highlight}
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => onPick(c)}
                    className={cn(
                      "flex min-h-11 cursor-pointer items-center gap-3 rounded-[var(--radius)] px-3 py-1.5",
                      i === highlight && "bg-green-100",
                    )}
                  >
                    <span className="grid min-w-0 flex-1">
                      <span className="truncate font-semibold">{c.name}</span>
                      <span className="text-sm text-ink-soft">{c.phone}</span>
                    </span>
                    <span className="grid text-right text-sm">
                      <span>Owes {formatMoney(c.balance_pesewas)}</span>
                      <span className="text-ink-soft">Limit {limitText(c)}</span>
                    </span>
                  </li>
                ))}
              </ul>
            </DialogBody>
            <DialogFooter>
              <Button variant="outline" onClick={startAdding}>
                Add new
              </Button>
            </DialogFooter>
          </>
        ) : (
          <form onSubmit={add}>
            <DialogBody>
              <Field
                label="Name"
                required
                maxLength={80}
                autoFocus
                value={form.name}
                onChange={(e) => setForm({ ...form, name: e.target.value })}
              />
              <Field
                label="Phone"
                maxLength={20}
                inputMode="tel"
                value={form.phone}
                onChange={(e) => setForm({ ...form, phone: e.target.value })}
              />
              {error ? (
                <p role="alert" className="text-sm text-stamp">
                  {error}
                </p>
              ) : null}
            </DialogBody>
            <DialogFooter>
              <Button variant="outline" onClick={() => setMode("find")}>
                Back
              </Button>
              <Button type="submit" disabled={sending || locked || form.name.trim() === ""}>
                Add and attach
              </Button>
            </DialogFooter>
          </form>
        )}
      </DialogContent>
    </Dialog>
  );
}
