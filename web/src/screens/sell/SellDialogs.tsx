// The counter's dialogs: payment, the customer, holding and resuming a
// cart, and the receipt. At most one is open; the screen decides which and
// what each one's outcome does.
import type { ComponentProps } from "react";
import { printSale } from "../../api/sales";
import type { Customer, HeldCart, POSSettingsWithPrinter, Sale } from "../../api/types";
import { ReceiptDialog } from "../../receipts/ReceiptDialog";
import { CustomerPicker } from "./CustomerPicker";
import { HeldPanel, HoldDialog } from "./HeldCarts";
import { PaymentDialog } from "./PaymentDialog";

export type OpenDialog =
  null | { kind: "payment" } | { kind: "hold" } | { kind: "customer" } | { kind: "held" } | { kind: "receipt"; sale: Sale };

type Payment = ComponentProps<typeof PaymentDialog>;

export function SellDialogs({
  dialog,
  cart,
  total,
  customer,
  saleKey,
  locked,
  settings,
  held,
  canResume,
  onClose,
  onPaid,
  onStale,
  onPickCustomer,
  onHeld,
  onResume,
  onNewSale,
}: {
  dialog: OpenDialog;
  cart: Payment["cart"];
  total: number;
  customer: Payment["customer"];
  saleKey: Payment["saleKey"];
  locked: boolean;
  settings: POSSettingsWithPrinter | undefined;
  held: HeldCart[] | null;
  canResume: boolean;
  onClose: () => void;
  onPaid: (sale: Sale) => void;
  onStale: () => void;
  onPickCustomer: (c: Customer) => void;
  onHeld: () => void;
  onResume: (h: HeldCart) => Promise<void>;
  onNewSale: () => void;
}) {
  switch (dialog?.kind) {
    case "payment":
      return (
        <PaymentDialog
          cart={cart}
          total={total}
          customer={customer}
          saleKey={saleKey}
          locked={locked}
          onCancel={onClose}
          onPaid={onPaid}
          onStale={onStale}
        />
      );
    case "customer":
      return <CustomerPicker locked={locked} onClose={onClose} onPick={onPickCustomer} />;
    case "hold":
      return <HoldDialog cart={cart} customerId={customer?.id ?? null} locked={locked} onClose={onClose} onHeld={onHeld} />;
    case "held":
      return <HeldPanel held={held} canResume={canResume} onResume={onResume} onClose={onClose} />;
    case "receipt": {
      const sale = dialog.sale;
      return (
        <ReceiptDialog
          doc={sale}
          fallbackWidth={settings?.receipt_width ?? 80}
          onClose={onNewSale}
          stamp="PAID"
          serverPrint={settings?.printer.configured ? () => printSale(sale.id) : undefined}
        />
      );
    }
    default:
      return null;
  }
}
