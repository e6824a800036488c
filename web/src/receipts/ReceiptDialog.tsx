// The receipt as the server renders it: shown, printed on the shop's
// printer through the server, or printed from the browser on a page the
// size of the receipt.
import { useRef, useState, type KeyboardEvent } from "react";
import type { QueryKey } from "@tanstack/react-query";
import { toast } from "sonner";
import { useServerData, useStillHere } from "../api/data";
import { errorText } from "../api/errors";
import { getSaleReceipt, salesKeys } from "../api/sales";
import { posSettingsQuery } from "../api/settings";
import type { ReceiptText } from "../api/types";
import { Button } from "../components/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../components/dialog";
import { Stamp } from "../components/display";
import { LoadFailed } from "../components/load-failed";

// Where a receipt's text comes from: its key in the data layer and the
// area module's function that asks for it.
export interface ReceiptSource {
  key: QueryKey;
  load: (signal: AbortSignal) => Promise<ReceiptText>;
}

export interface ReceiptDoc {
  id: string;
  receipt_no: string;
}

// The page of a browser print: the receipt's width, and 3 mm a line plus
// 12 mm of its height.
export function receiptPageRule(text: string, widthMm: number): string {
  const lines = text.split("\n").length;
  return `@page { size: ${widthMm}mm ${lines * 3 + 12}mm; margin: 0 }`;
}

export function printInBrowser(text: string, widthMm: number) {
  for (const el of document.head.querySelectorAll("style[data-receipt-page]")) el.remove();
  const style = document.createElement("style");
  style.setAttribute("data-receipt-page", "");
  style.textContent = receiptPageRule(text, widthMm);
  document.head.appendChild(style);
  window.addEventListener("afterprint", () => style.remove(), { once: true });
  window.print();
}

// Sends a print to the shop printer. The document is saved already, so a
// failure says so and offers to print again, unless the screen has locked
// by then.
export function printOnServer(send: () => Promise<unknown>, locked: () => boolean) {
  send().catch(() => {
    toast.error("Saved. The printer didn't respond", {
      action: {
        label: "Reprint",
        onClick: () => {
          if (!locked()) printOnServer(send, locked);
        },
      },
    });
  });
}

// Whether the shop has a printer the server can print on; false until known
// and on any failure.
export function usePrinterConfigured(): boolean {
  return useServerData(posSettingsQuery()).data?.printer.configured === true;
}

export function ReceiptDialog({
  doc,
  fallbackWidth,
  onClose,
  closeLabel = "New sale",
  text,
  serverPrint,
  stamp,
}: {
  doc: ReceiptDoc;
  fallbackWidth: number;
  onClose: () => void;
  closeLabel?: string;
  // The receipt's text; a sale's by default.
  text?: ReceiptSource;
  serverPrint?: () => Promise<unknown>;
  stamp?: string;
}) {
  const source: ReceiptSource = text ?? { key: salesKeys.receipt(doc.id), load: (signal) => getSaleReceipt(doc.id, signal) };
  // A receipt's text never changes once written.
  const asked = useServerData({ queryKey: source.key, queryFn: ({ signal }) => source.load(signal), staleTime: Infinity });
  const receipt = asked.data ?? null;
  const error = asked.error ? errorText(asked.error, "Couldn't load the receipt.") : null;
  const [printing, setPrinting] = useState(false);
  const closeRef = useRef<HTMLButtonElement>(null);
  const stillHere = useStillHere();

  const width = receipt?.width_mm ?? fallbackWidth;
  const printServer = () => {
    if (!serverPrint) return;
    setPrinting(true);
    printOnServer(
      () => serverPrint().finally(() => setPrinting(false)),
      () => !stillHere(),
    );
  };
  // Holding Enter after a sale must not close the receipt and start the
  // next action.
  const ignoreRepeat = (e: KeyboardEvent) => {
    if (e.key === "Enter" && e.repeat) e.preventDefault();
  };
  const shownStamp = receipt && stamp ? stamp : null;

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent initialFocus={closeRef} finalFocus={false} showClose={false}>
        <DialogHeader className="flex items-center gap-3">
          <DialogTitle>Receipt {doc.receipt_no}</DialogTitle>
          {shownStamp ? <Stamp className="text-base">{shownStamp}</Stamp> : null}
        </DialogHeader>
        <div className="grid px-5">
          {error ? <LoadFailed inline messages={error} onRetry={() => void asked.refetch()} /> : null}
          {!receipt && !error ? <p className="text-ink-soft">Loading receipt…</p> : null}
          {receipt ? (
            <pre data-receipt-print data-width={width} className="receipt-text">
              {receipt.text}
            </pre>
          ) : null}
        </div>
        <DialogFooter>
          {serverPrint ? (
            <Button variant="outline" disabled={printing} onClick={printServer}>
              Print
            </Button>
          ) : null}
          <Button variant="outline" disabled={!receipt} onClick={() => receipt && printInBrowser(receipt.text, width)}>
            {serverPrint ? "Print in browser" : "Print"}
          </Button>
          <Button ref={closeRef} variant={shownStamp ? "sun" : "default"} onKeyDown={ignoreRepeat} onClick={onClose}>
            {closeLabel}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
