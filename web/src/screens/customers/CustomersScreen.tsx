// The shop's customers with what each owes and how old the debt is.
import { useState } from "react";
import { Link, useNavigate } from "react-router";
import { Contact } from "lucide-react";
import { toast } from "sonner";
import { customersQuery } from "../../api/customers";
import { useServerData, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import type { Customer, Role } from "../../api/types";
import { useAuth } from "../../auth/AuthProvider";
import { Button } from "../../components/button";
import { ChoiceChips } from "../../components/choice";
import { EmptyState, Money, Notice, Skeleton } from "../../components/display";
import { Input, Label } from "../../components/form";
import { Table, TableBody, TableCell, TableHeadings, TableRow, numeric } from "../../components/table";
import { CustomerEditor } from "./CustomerEditor";
import { lastPaymentText, limitText } from "./rules";
import { Screen } from "../../components/screen";

type Show = "owe" | "everyone";

export default function CustomersScreen() {
  const { user } = useAuth();
  const role: Role = user?.role ?? "cashier";
  const navigate = useNavigate();
  const stillHere = useStillHere();
  const [text, setText] = useState("");
  const [show, setShow] = useState<Show>(role === "cashier" ? "everyone" : "owe");
  const [adding, setAdding] = useState(false);

  const q = text.trim();
  const list = useServerData(customersQuery({ q: q || undefined, debtors: show === "owe" || undefined }));
  const customers = list.data ?? [];
  const shown = show === "owe" ? [...customers].sort((a, b) => b.balance_pesewas - a.balance_pesewas) : customers;

  const added = (c: Customer) => {
    setAdding(false);
    if (!stillHere()) return;
    toast.success(`${c.name} added`);
    void navigate(`/customers/${encodeURIComponent(c.id)}`);
  };

  return (
    <Screen
      data-screen="customers"
      name="customers"
      heading="Customers"
      className="mx-auto grid max-w-6xl grid-cols-1 gap-4"
      actions={
        <Button variant="sun" size="lg" onClick={() => setAdding(true)}>
          New customer
        </Button>
      }
    >
      <div className="flex flex-wrap items-end gap-4">
        <div className="grid w-full max-w-sm gap-1.5">
          <Label htmlFor="customers-search">Search</Label>
          <Input
            id="customers-search"
            type="search"
            placeholder="Name or phone"
            autoComplete="off"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
        </div>
        <ChoiceChips<Show>
          label="Show"
          options={[
            { value: "owe", label: "Owe you" },
            { value: "everyone", label: "Everyone" },
          ]}
          value={show}
          onChange={setShow}
        />
      </div>

      {list.isPending ? (
        <div className="grid gap-2" aria-busy="true">
          <span className="sr-only" role="status">
            Loading
          </span>
          {[0, 1, 2, 3].map((i) => (
            <Skeleton key={i} className="h-12" />
          ))}
        </div>
      ) : list.isError ? (
        <Notice kind="alert">{errorText(list.error)}</Notice>
      ) : shown.length === 0 ? (
        show === "owe" ? (
          <EmptyState icon={<Contact className="size-6" aria-hidden />} title="Nobody owes you anything">
            When a sale goes on credit, the customer shows up here with what they owe.
          </EmptyState>
        ) : (
          <EmptyState icon={<Contact className="size-6" aria-hidden />} title="No customers yet">
            Add a customer to sell on credit and keep track of what they owe you.
          </EmptyState>
        )
      ) : (
        <CustomersTable customers={shown} />
      )}

      {adding ? <CustomerEditor customer={null} role={role} onClose={() => setAdding(false)} onSaved={added} /> : null}
    </Screen>
  );
}

function Aged({ pesewas }: { pesewas: number }) {
  return pesewas > 0 ? <Money pesewas={pesewas} /> : <span className="sr-only">None</span>;
}

function CustomersTable({ customers }: { customers: Customer[] }) {
  return (
    <Table aria-label="Customers">
      <TableHeadings
        columns={[
          "Name",
          "Phone",
          numeric("Owes you"),
          numeric("Limit"),
          numeric("0 to 30 days"),
          numeric("31 to 60 days"),
          numeric("61 to 90 days"),
          numeric("Over 90 days"),
          "Last payment",
        ]}
      />
      <TableBody>
        {customers.map((c) => (
          <TableRow key={c.id}>
            <TableCell>
              <Link
                to={`/customers/${encodeURIComponent(c.id)}`}
                className="inline-flex min-h-11 items-center font-semibold text-green-800 underline-offset-4 hover:underline"
              >
                {c.name}
              </Link>
            </TableCell>
            <TableCell className="whitespace-nowrap tabular-nums">{c.phone}</TableCell>
            <TableCell className="text-right whitespace-nowrap">
              <Money pesewas={c.balance_pesewas} />
              {c.balance_pesewas < 0 ? <span className="ml-1 text-xs text-ink-soft">You owe</span> : null}
            </TableCell>
            <TableCell className="text-right whitespace-nowrap">{limitText(c)}</TableCell>
            <TableCell className="relative text-right">
              <Aged pesewas={c.aging.d0_30} />
            </TableCell>
            <TableCell className="relative text-right">
              <Aged pesewas={c.aging.d31_60} />
            </TableCell>
            <TableCell className="relative text-right">
              <Aged pesewas={c.aging.d61_90} />
            </TableCell>
            <TableCell className="relative text-right">
              <Aged pesewas={c.aging.d90_plus} />
            </TableCell>
            <TableCell className="whitespace-nowrap">{lastPaymentText(c)}</TableCell>
          </TableRow>
        ))}
      </TableBody>
    </Table>
  );
}
