// The people the shop buys stock from, with what it owes each and how long
// since each was paid.
import { useState } from "react";
import { Link, useNavigate } from "react-router";
import { Truck } from "lucide-react";
import { toast } from "sonner";
import { useServerData, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import { suppliersQuery } from "../../api/purchases";
import { Button, buttonClass } from "../../components/button";
import { ChoiceChips } from "../../components/choice";
import { EmptyState, LoadingRows, Money, Notice } from "../../components/display";
import { Field } from "../../components/form";
import { Table, TableBody, TableCell, TableHeadings, TableRow, numeric } from "../../components/table";
import { SupplierDialog } from "./SupplierDialog";
import { byBalance, lastPaymentText } from "./rules";
import { Screen } from "../../components/screen";

export default function SupplierList() {
  const [search, setSearch] = useState("");
  const [show, setShow] = useState<"owe" | "all">("all");
  const [adding, setAdding] = useState(false);
  const navigate = useNavigate();
  const stillHere = useStillHere();
  const q = search.trim();
  const list = useServerData({
    ...suppliersQuery({ q: q || undefined, creditors: show === "owe" || undefined }),
    placeholderData: (p) => p,
  });
  const rows = list.error ? [] : list.data && (show === "owe" ? byBalance(list.data) : list.data);

  return (
    <Screen
      name="suppliers"
      heading="Suppliers"
      className="mx-auto grid max-w-5xl gap-5"
      actions={
        <div className="flex flex-wrap gap-2">
          <Link to="/purchases" className={buttonClass("outline")}>
            Purchases
          </Link>
          <Link to="/receive" className={buttonClass("outline")}>
            Receive stock
          </Link>
          <Button variant="sun" onClick={() => setAdding(true)}>
            New supplier
          </Button>
        </div>
      }
    >
      <div className="grid gap-3 sm:grid-cols-[2fr_auto] sm:items-end">
        <Field label="Search" type="search" placeholder="Name or phone" value={search} onChange={(e) => setSearch(e.target.value)} />
        <div className="grid gap-1.5">
          <span className="text-sm font-semibold" aria-hidden>
            Show
          </span>
          <ChoiceChips
            label="Show"
            value={show}
            onChange={setShow}
            options={[
              { value: "owe", label: "You owe" },
              { value: "all", label: "Everyone" },
            ]}
          />
        </div>
      </div>
      {list.error ? <Notice kind="alert">{errorText(list.error)}</Notice> : null}
      {rows === undefined ? (
        <LoadingRows count={4} />
      ) : rows.length === 0 && !list.error ? (
        show === "owe" ? (
          <EmptyState icon={<Truck className="size-6" aria-hidden />} title="You owe nobody anything">
            When you receive stock and pay later, the supplier shows up here with what you owe.
          </EmptyState>
        ) : (
          <EmptyState icon={<Truck className="size-6" aria-hidden />} title="No suppliers yet">
            Add the people you buy stock from, then record each delivery with Receive stock.
          </EmptyState>
        )
      ) : (
        <Table aria-label="Suppliers">
          <TableHeadings columns={["Name", "Phone", numeric("You owe"), "Last payment"]} />
          <TableBody>
            {rows.map((s) => (
              <TableRow key={s.id}>
                <TableCell>
                  <Link to={`/suppliers/${s.id}`} className="font-semibold text-green-900 underline-offset-4 hover:underline">
                    {s.name}
                  </Link>
                </TableCell>
                <TableCell className="whitespace-nowrap tabular-nums">{s.phone}</TableCell>
                <TableCell className="text-right">
                  <Money pesewas={s.balance_pesewas} />
                </TableCell>
                <TableCell>{lastPaymentText(s)}</TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
      )}
      <SupplierDialog
        open={adding}
        onOpenChange={setAdding}
        onSaved={(s) => {
          if (!stillHere()) return;
          toast.success(`${s.name} added`);
          void navigate(`/suppliers/${s.id}`);
        }}
      />
    </Screen>
  );
}
