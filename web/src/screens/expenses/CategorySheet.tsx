// The owner's list of expense categories: add, rename and deactivate, one
// change at a time.
import { useState, type FormEvent } from "react";
import { toast } from "sonner";
import { useLocked, useServerData, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { changeExpenseCategoryWrite, expenseCategoriesQuery, type CategoryChange } from "../../api/expenses";
import { useServerWrite } from "../../api/write";
import { Button } from "../../components/button";
import { Badge, Notice } from "../../components/display";
import { Sheet, SheetContent, SheetDescription, SheetHeader, SheetTitle } from "../../components/dialog";
import { Field } from "../../components/form";

export function CategorySheet({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const locked = useLocked();
  const stillHere = useStillHere();
  const list = useServerData({ ...expenseCategoriesQuery(true), enabled: open });
  const [name, setName] = useState("");
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const changing = useServerWrite(changeExpenseCategoryWrite);
  const busy = changing.busy;
  const [error, setError] = useState<string | null>(null);

  const run = async (change: CategoryChange, after?: () => void, done?: string) => {
    if (busy || locked) return;
    setError(null);
    try {
      await changing.run(change);
      if (!stillHere()) return;
      after?.();
      if (done) toast.success(done);
    } catch (err) {
      if (stillHere()) setError(errorText(err));
    }
  };

  const add = (e: FormEvent) => {
    e.preventDefault();
    if (name.trim() === "") return;
    void run({ add: name.trim() }, () => setName(""), "Category added");
  };

  const rows = list.data ?? [];
  return (
    <Sheet open={open} onOpenChange={onOpenChange}>
      <SheetContent>
        <SheetHeader>
          <SheetTitle>Expense categories</SheetTitle>
          <SheetDescription>Deactivated categories keep their old expenses but can't be picked again.</SheetDescription>
        </SheetHeader>
        {list.error ? <Notice kind="alert">{errorText(list.error)}</Notice> : null}
        {error ? <Notice kind="alert">{error}</Notice> : null}
        <form aria-label="New category" onSubmit={add} className="flex items-end gap-2">
          <Field label="New category" className="flex-1" maxLength={40} value={name} onChange={(e) => setName(e.target.value)} />
          <Button type="submit" disabled={busy || locked || name.trim() === ""}>
            Add category
          </Button>
        </form>
        {list.data && rows.length === 0 && !list.error ? (
          <p className="text-ink-soft">
            No categories yet. Add one above, like Rent or Transport, then pick it when you record an expense.
          </p>
        ) : (
          <ul className="grid gap-2 overflow-y-auto">
            {rows.map((c) =>
              renaming?.id === c.id ? (
                <li key={c.id}>
                  <form
                    className="flex items-end gap-2"
                    onSubmit={(e) => {
                      e.preventDefault();
                      if (renaming.name.trim() === "") return;
                      void run({ rename: c.id, name: renaming.name.trim() }, () => setRenaming(null));
                    }}
                  >
                    <Field
                      label={`Name of ${c.name}`}
                      srOnlyLabel
                      className="flex-1"
                      maxLength={40}
                      autoFocus
                      value={renaming.name}
                      onChange={(e) => setRenaming({ id: c.id, name: e.target.value })}
                    />
                    <Button type="submit" size="sm" disabled={busy || locked || renaming.name.trim() === ""}>
                      Save name
                    </Button>
                    <Button size="sm" variant="ghost" onClick={() => setRenaming(null)}>
                      Cancel
                    </Button>
                  </form>
                </li>
              ) : (
                <li key={c.id} className="flex items-center justify-between gap-2">
                  <span className={c.active ? undefined : "text-ink-soft"}>
                    {c.name} {c.active ? null : <Badge variant="secondary">Inactive</Badge>}
                  </span>
                  {c.active ? (
                    <span className="flex gap-1">
                      <Button
                        size="sm"
                        variant="ghost"
                        aria-label={`Rename ${c.name}`}
                        onClick={() => setRenaming({ id: c.id, name: c.name })}
                      >
                        Rename
                      </Button>
                      <Button
                        size="sm"
                        variant="ghost"
                        aria-label={`Deactivate ${c.name}`}
                        disabled={busy || locked}
                        onClick={() => void run({ deactivate: c.id })}
                      >
                        Deactivate
                      </Button>
                    </span>
                  ) : null}
                </li>
              ),
            )}
          </ul>
        )}
      </SheetContent>
    </Sheet>
  );
}
