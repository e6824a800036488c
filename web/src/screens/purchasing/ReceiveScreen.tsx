// Receiving a delivery into stock: who delivered it, what arrived in which
// unit at what cost (the current average cost when none is typed), and what
// was paid for it there and then. Sent under the screen's pending key, so a
// retry after a lost answer records the delivery once.
import { useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { Link } from "react-router";
import { tillCatalogueQuery } from "../../api/catalogue";
import { useLocked, useServerData, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { dropKey, newKeyHolder, randomUUID, useUnsavedKeys } from "../../api/idempotency";
import { receiveStockWrite, suppliersQuery } from "../../api/purchases";
import { stockQuery } from "../../api/stock";
import type { CatalogueItem, Purchase, Supplier } from "../../api/types";
import { useServerWrite } from "../../api/write";
import { defaultUnit } from "../../cart/cart";
import { Button, buttonClass } from "../../components/button";
import { type MoneyOutMethod } from "../../components/choice";
import { Notice, Stamp, Steps } from "../../components/display";
import { RepeatNotice } from "../../components/repeat-notice";
import { localDate } from "../../lib/dates";
import { formatMoney } from "../../money/money";
import { ProductSearch } from "../../search/ProductSearch";
import { displayNamer } from "../../search/search";
import { SupplierDialog } from "./SupplierDialog";
import { allPriced, byName, deliveryTotal, lineFigures, paidNow, type ReceiveLine } from "./rules";
import { deliveryBody, refusalOf } from "./send";
import { DeliveryLines, Payment, Section, sectionId, WhoDelivered } from "./DeliveryParts";
import { Screen } from "../../components/screen";

type StepId = "supplier" | "items" | "pay";
const steps: { id: StepId; label: string }[] = [
  { id: "supplier", label: "Supplier" },
  { id: "items", label: "Items" },
  { id: "pay", label: "Pay and save" },
];
const stepIndex = (id: StepId) => steps.findIndex((s) => s.id === id);
// On a phone each line is a small card and its cells carry their column's name.

export interface Form {
  supplierId: string;
  invoice: string;
  date: string;
  note: string;
  lines: ReceiveLine[];
  paidSome: boolean;
  paidText: string;
  method: MoneyOutMethod;
  momoRef: string;
}

const emptyForm = (): Form => ({
  supplierId: "",
  invoice: "",
  date: localDate(new Date()),
  note: "",
  lines: [],
  paidSome: false,
  paidText: "",
  method: "cash",
  momoRef: "",
});

// The refusals shown beside the field they are about.
export interface Refusals {
  general?: string;
  invoice?: string;
  date?: string;
  paid?: string;
  line?: { key: string; text: string };
}

export default function ReceiveScreen() {
  const locked = useLocked();
  const stillHere = useStillHere();
  const suppliers = useServerData(suppliersQuery());
  const catalogue = useServerData(tillCatalogueQuery());
  const stock = useServerData(stockQuery());
  const [keyHolder] = useState(newKeyHolder);
  useUnsavedKeys(keyHolder);
  const [form, setForm] = useState(emptyForm);
  const [search, setSearch] = useState("");
  const [refused, setRefused] = useState<Refusals>({});
  const [repeat, setRepeat] = useState(false);
  const receiving = useServerWrite(receiveStockWrite);
  const busy = receiving.busy;
  const [received, setReceived] = useState<Purchase | null>(null);
  const [added, setAdded] = useState<Supplier[]>([]);
  const [addingSupplier, setAddingSupplier] = useState(false);
  const [pressed, setPressed] = useState<{ id: StepId; at: StepId } | null>(null);
  const statusRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);

  const items = useMemo(() => catalogue.data?.items ?? [], [catalogue.data]);
  const name = useMemo(() => displayNamer(items), [items]);
  const averages = useMemo(() => {
    const m = new Map<string, number>();
    for (const r of stock.data?.rows ?? []) {
      if (r.avg_cost_pesewas_per_base !== undefined && r.avg_cost_pesewas_per_base > 0) m.set(r.variant_id, r.avg_cost_pesewas_per_base);
    }
    return m;
  }, [stock.data]);
  const choices = useMemo(() => {
    const byId = new Map<string, Supplier>();
    for (const s of [...(suppliers.data ?? []), ...added]) if (!byId.has(s.id)) byId.set(s.id, s);
    return byName([...byId.values()]);
  }, [suppliers.data, added]);

  const figures = form.lines.map((l) => lineFigures(l, averages.get(l.item.variant_id)));
  const total = deliveryTotal(figures);
  const paid = form.paidSome ? paidNow(form.paidText, total) : {};
  const ready =
    form.supplierId !== "" && form.lines.length > 0 && allPriced(figures) && form.date !== "" && (!form.paidSome || !paid.error);
  const computed: StepId = form.supplierId === "" ? "supplier" : ready ? "pay" : "items";
  const current = pressed && pressed.at === computed ? pressed.id : computed;

  useEffect(() => {
    if (!received) return;
    const reduce = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
    statusRef.current?.scrollIntoView({ behavior: reduce ? "auto" : "smooth", block: "center" });
    statusRef.current?.focus({ preventScroll: true });
  }, [received]);

  // Every edit clears the success box, the general alert and the messages
  // of the amount paid and of a line; `also` clears more.
  const edit = (change: Partial<Form>, also: Partial<Record<keyof Refusals, true>> = {}) => {
    setReceived(null);
    setRefused((r) => ({
      invoice: also.invoice ? undefined : r.invoice,
      date: also.date ? undefined : r.date,
    }));
    setForm((f) => ({ ...f, ...change }));
  };
  const editLine = (key: string, change: Partial<ReceiveLine>) =>
    edit({ lines: form.lines.map((l) => (l.key === key ? { ...l, ...change } : l)) });

  const addItem = (item: CatalogueItem) => {
    const unit = defaultUnit(item);
    if (!unit) return;
    edit({ lines: [...form.lines, { key: randomUUID(), item, unitId: unit.id, qtyText: "1", costText: "" }] });
  };

  const goToStep = (id: StepId) => {
    setPressed({ id, at: computed });
    const first = document.getElementById(sectionId(stepIndex(id)))?.querySelector<HTMLElement>("select, input, button");
    first?.focus();
  };
  const entered = (id: StepId) => {
    if (pressed && stepIndex(id) > stepIndex(pressed.id)) setPressed(null);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || locked || !ready) return;
    setRefused({});
    setRepeat(false);
    const sent = form;
    try {
      const answer = await receiving.run({ key: keyHolder, body: deliveryBody(sent, figures, paid.amount) });
      setForm(emptyForm());
      setSearch("");
      setPressed(null);
      setReceived(answer);
    } catch (err) {
      if (!stillHere()) return;
      const refusal = refusalOf(err, sent, figures);
      if (refusal === "repeat") setRepeat(true);
      else setRefused(refusal);
    }
  };

  const dateError = form.date === "" ? "Enter the purchase date." : refused.date;

  return (
    <Screen
      name="receive"
      heading="Receive stock"
      className="mx-auto grid max-w-6xl gap-5"
      actions={
        <Link to="/purchases" className={buttonClass("outline")}>
          Past purchases
        </Link>
      }
    >
      {suppliers.error ? <Notice kind="alert">{errorText(suppliers.error, "Couldn't load suppliers.")}</Notice> : null}
      {stock.error ? <Notice kind="alert">Couldn't load current costs.</Notice> : null}
      {catalogue.error ? <Notice kind="alert">{errorText(catalogue.error, "Could not load items.")}</Notice> : null}
      <div
        ref={statusRef}
        tabIndex={-1}
        role="status"
        data-slot="receive-status"
        className={received ? "flex items-center gap-4 rounded-[var(--radius)] bg-green-100 p-4 text-green-900 outline-none" : "sr-only"}
      >
        {received ? (
          <>
            <span className="font-semibold">
              Stock received. {formatMoney(received.balance_after_pesewas)} owed to {received.supplier_name}
            </span>
            <Stamp className="text-xl">Received</Stamp>
          </>
        ) : null}
      </div>
      <Steps steps={steps} current={current} label="Receive stock steps" onBack={(id) => goToStep(id as StepId)} />
      <form onSubmit={submit} className="grid gap-5">
        <Section title="Who delivered" index={0} onEnter={() => entered("supplier")}>
          <WhoDelivered
            form={form}
            choices={choices}
            refusedInvoice={refused.invoice}
            dateError={dateError}
            onEdit={edit}
            onAddSupplier={() => setAddingSupplier(true)}
          />
        </Section>
        <Section title="What arrived" index={1} onEnter={() => entered("items")}>
          <ProductSearch
            items={items}
            text={search}
            onText={setSearch}
            onAdd={addItem}
            name={name}
            inputRef={searchRef}
            srOnlyLabel={false}
          />
          <DeliveryLines
            lines={form.lines}
            figures={figures}
            name={name}
            refusedLine={refused.line}
            onEdit={editLine}
            onRemove={(key) => {
              edit({ lines: form.lines.filter((x) => x.key !== key) });
              searchRef.current?.focus();
            }}
          />
        </Section>
        <Section title="Pay and save" index={2} onEnter={() => entered("pay")}>
          <Payment form={form} total={total} paidError={paid.error ?? refused.paid} busy={busy} onEdit={edit} />
          {repeat ? (
            <RepeatNotice
              text="Check Purchases before recording this delivery again."
              label="Record as a new purchase"
              onStartAgain={() => {
                dropKey(keyHolder);
                setRepeat(false);
              }}
            />
          ) : null}
          {refused.general ? <Notice kind="alert">{refused.general}</Notice> : null}
          <Button type="submit" variant="sun" size="lg" className="justify-self-end" disabled={busy || locked || !ready}>
            Receive stock
          </Button>
        </Section>
      </form>
      <SupplierDialog
        open={addingSupplier}
        onOpenChange={setAddingSupplier}
        onSaved={(s) => {
          setAdded((a) => [...a, s]);
          edit({ supplierId: s.id }, { invoice: true });
        }}
      />
    </Screen>
  );
}
