// Taking payment: cash with change, MoMo with its reference, bank and, with
// a customer, credit, in any split; the sale is sent under the cart's key
// and every refusal of the server is met here.
import { useRef, useState, type FormEvent } from "react";
import { toast } from "sonner";
import { useMounted } from "../../api/data";
import { ApiError, errorText } from "../../api/errors";
import { dropKey, type IdempotencyKeyHolder } from "../../api/idempotency";
import { createSaleWrite } from "../../api/sales";
import type { Customer, NewSale, Sale } from "../../api/types";
import { useServerWrite } from "../../api/write";
import { creditFingerprint, saleRequest, type Cart } from "../../cart/cart";
import { Button } from "../../components/button";
import { Dialog, DialogContent, DialogTitle } from "../../components/dialog";
import { Money } from "../../components/display";
import { RepeatNotice } from "../../components/repeat-notice";
import { cn } from "../../lib/cn";
import { ApprovalDialog, type ApprovalRequest } from "./ApprovalDialog";
import { computeSplit, emptyInputs, type PaymentInputs } from "./payment";
import { MethodFields } from "./MethodFields";

// Refusals that mean the till's prices or catalogue are out of date.
const STALE = new Set(["price_changed", "invalid_discount", "discount_over_cap", "unit_mismatch", "variant_not_found", "inactive"]);

type SaleBody = NewSale;

export function PaymentDialog({
  cart,
  total,
  customer,
  saleKey,
  locked,
  onCancel,
  onPaid,
  onStale,
}: {
  cart: Cart;
  total: number;
  customer: Customer | null;
  saleKey: IdempotencyKeyHolder;
  locked: boolean;
  onCancel: () => void;
  onPaid: (sale: Sale) => void;
  onStale: () => void;
}) {
  const [inputs, setInputs] = useState<PaymentInputs>(emptyInputs);
  const [tried, setTried] = useState(false);
  const sale = useServerWrite(createSaleWrite);
  const sending = sale.busy;
  const [refusal, setRefusal] = useState<string | null>(null);
  const [repeat, setRepeat] = useState(false);
  const [approval, setApproval] = useState<(ApprovalRequest & { body: SaleBody }) | null>(null);
  const token = useRef<string | null>(null);
  const cashRef = useRef<HTMLInputElement>(null);
  // The sale's answer reaches the screen across a lock: a sale that went
  // through shows its receipt once the cashier unlocks.
  const mounted = useMounted();

  const split = computeSplit(total, inputs, customer !== null);
  // Why "Complete sale" is disabled, shown beside it: the split first, as
  // the fields' own messages may be out of sight.
  const blockReason = split.splitMessage ?? split.errors.momo ?? split.errors.bank ?? split.errors.credit ?? null;
  const fieldBlocks = blockReason !== null;
  const cashMessage = split.errors.cash ?? (tried && split.short ? "Cash received is less than the cash due." : undefined);

  const setInput = (k: keyof PaymentInputs, value: string) => {
    setInputs((i) => ({ ...i, [k]: value }));
    setRefusal(null);
    token.current = null;
  };

  const send = async (body: SaleBody) => {
    try {
      const answer = await sale.run({ key: saleKey, body });
      if (mounted()) onPaid(answer);
    } catch (e) {
      if (mounted()) refused(e, body);
    }
  };

  const refused = (e: unknown, body: SaleBody) => {
    const code = e instanceof ApiError ? e.code : "";
    if (code === "idempotency_mismatch") {
      setRepeat(true);
    } else if (code === "credit_limit_exceeded" && body.customer_id) {
      token.current = null;
      const err = e as ApiError;
      setApproval({ message: err.message, details: err.details, scope: creditFingerprint(body), body });
    } else if (code === "approval_invalid") {
      token.current = null;
      setRefusal((e as ApiError).message);
    } else if (code === "insufficient_stock") {
      setRefusal((e as ApiError).message);
    } else if (STALE.has(code)) {
      toast.error((e as ApiError).message);
      onStale();
    } else {
      toast.error(errorText(e));
    }
  };

  const complete = (e?: FormEvent) => {
    e?.preventDefault();
    if (sending || locked) return;
    setTried(true);
    if (fieldBlocks || split.errors.cash || split.short) return;
    const body: SaleBody = saleRequest(cart, split.payments, split.cashTendered, total, customer?.id);
    if (token.current) body.credit_approval = token.current;
    void send(body);
  };

  const granted = (t: string) => {
    const refusedBody = approval?.body;
    if (!refusedBody) return;
    setApproval(null);
    token.current = t;
    // The approved request is a new request, under a new key.
    dropKey(saleKey);
    void send({ ...refusedBody, credit_approval: t });
  };

  const startAgain = () => {
    dropKey(saleKey);
    setRepeat(false);
    cashRef.current?.focus();
  };

  const showBalance = !fieldBlocks && !cashMessage;

  return (
    <Dialog open onOpenChange={(open) => !open && !sending && onCancel()}>
      <DialogContent side="right" initialFocus={cashRef} finalFocus={false} showClose={false}>
        <form onSubmit={complete} className="flex min-h-full flex-col" aria-label="Payment">
          <div className="sticky top-0 z-10 grid gap-3 bg-paper-light p-5">
            <DialogTitle>Payment</DialogTitle>
            <div className="flex items-center justify-between rounded-[var(--radius)] bg-green-950 px-4 py-3 text-paper-light">
              <span className="font-semibold">Total due</span>
              <Money pesewas={total} size="xl" className="[&_[data-part=symbol]]:text-paper-light/70" />
            </div>
          </div>

          <div className="grid flex-1 content-start gap-4 px-5">
            <MethodFields
              inputs={inputs}
              setInput={setInput}
              split={split}
              cashMessage={cashMessage}
              cashRef={cashRef}
              customer={customer}
            />
          </div>

          <div className="sticky bottom-0 grid gap-3 bg-paper-light p-5">
            {repeat ? (
              <RepeatNotice text="Check today's sales before selling again." label="Sell as a new sale" onStartAgain={startAgain}>
                <a href="/sales" target="_blank" rel="noopener" className="font-semibold text-green-800 underline">
                  Open today's sales
                </a>
              </RepeatNotice>
            ) : null}
            {refusal ? (
              <p role="alert" className="text-sm text-stamp">
                {refusal}
              </p>
            ) : null}
            {split.splitMessage ? (
              <p role="alert" className="text-sm text-stamp">
                {split.splitMessage}
              </p>
            ) : blockReason ? (
              <p className="text-sm text-stamp" aria-hidden>
                {blockReason}
              </p>
            ) : null}
            <p aria-live="polite" className={cn("flex items-center justify-between font-semibold", !showBalance && "sr-only")}>
              {showBalance ? (
                split.balance > 0 ? (
                  <>
                    <span className="text-low">Remaining</span>
                    <Money pesewas={split.balance} size="lg" className="text-low" />
                  </>
                ) : (
                  <>
                    <span className="text-green-600">Change</span>
                    <Money pesewas={-split.balance} size="lg" className="text-green-600" />
                  </>
                )
              ) : null}
            </p>
            <div className="flex gap-2">
              <Button variant="outline" size="lg" disabled={sending} onClick={onCancel}>
                Cancel
              </Button>
              <Button type="submit" variant="sun" size="xl" className="flex-1" disabled={sending || locked || fieldBlocks}>
                Complete sale
              </Button>
            </div>
          </div>
        </form>
        {approval ? (
          <ApprovalDialog
            request={approval}
            locked={locked}
            onGranted={granted}
            onCancel={() => {
              setApproval(null);
              cashRef.current?.focus();
            }}
          />
        ) : null}
      </DialogContent>
    </Dialog>
  );
}
