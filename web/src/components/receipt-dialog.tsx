// The receipt as the server renders it: shown, printed on the shop's
// printer through the server, or printed from the browser on a page the
// size of the receipt.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { toast } from "sonner";
import { apiRequest } from "../api/request";
import { errorText } from "../api/errors";
import { Button } from "./button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "./dialog";
import { Stamp } from "./display";

export interface ReceiptText {
  text: string;
  width_mm?: number;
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
export function usePrinterConfigured(enabled: boolean): boolean {
  const [configured, setConfigured] = useState(false);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    apiRequest<{ printer?: { configured?: boolean } }>("/pos/settings")
      .then((s) => live && setConfigured(s?.printer?.configured === true))
      .catch(() => live && setConfigured(false));
    return () => {
      live = false;
    };
  }, [enabled]);
  return configured;
}

export function ReceiptDialog({
  doc,
  fallbackWidth,
  locked,
  onClose,
  closeLabel = "New sale",
  loadText,
  serverPrint,
  stamp,
}: {
  doc: ReceiptDoc;
  fallbackWidth: number;
  locked: boolean;
  onClose: () => void;
  closeLabel?: string;
  loadText?: () => Promise<ReceiptText>;
  serverPrint?: () => Promise<unknown>;
  stamp?: string;
}) {
  const [receipt, setReceipt] = useState<ReceiptText | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [printing, setPrinting] = useState(false);
  const closeRef = useRef<HTMLButtonElement>(null);
  const lockedRef = useRef(locked);
  lockedRef.current = locked;
  const load = useCallback(
    () => (loadText ? loadText() : apiRequest<ReceiptText>(`/sales/${encodeURIComponent(doc.id)}/receipt`)),
    [loadText, doc.id],
  );

  useEffect(() => {
    if (locked || receipt) return;
    let live = true;
    setError(null);
    load()
      .then((r) => live && setReceipt(r))
      .catch((e) => live && setError(errorText(e, "Couldn't load the receipt.")));
    return () => {
      live = false;
    };
  }, [locked, receipt, load, attempt]);

  const width = receipt?.width_mm ?? fallbackWidth;
  const printServer = () => {
    if (!serverPrint) return;
    setPrinting(true);
    printOnServer(
      () => serverPrint().finally(() => setPrinting(false)),
      () => lockedRef.current,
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
          {error ? (
            <div role="alert" className="flex items-center justify-between gap-2 rounded-[var(--radius)] bg-stamp-pale px-3 py-2 text-stamp">
              {error}
              <Button size="sm" variant="outline" onClick={() => setAttempt((n) => n + 1)}>
                Retry
              </Button>
            </div>
          ) : null}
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
