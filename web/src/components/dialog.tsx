// Centred dialogs and side sheets over the scrim, on the dialog of Base UI.
import { createContext, useContext, type ReactNode } from "react";
import { Dialog as BaseDialog } from "@base-ui/react/dialog";
import { X } from "lucide-react";
import { cn } from "../lib/cn";
import { Button } from "./button";

type Side = "top" | "right" | "bottom" | "left";

// Where dialogs are drawn: the signed-in frame gives its own element, so
// that its dialogs go inert with it under the lock screen; elsewhere the
// document's body.
export const PortalContainer = createContext<HTMLElement | null>(null);

// Where the focus goes when the popup opens and when it closes.
interface FocusProps {
  initialFocus?: BaseDialog.Popup.Props["initialFocus"];
  finalFocus?: BaseDialog.Popup.Props["finalFocus"];
}

interface RootProps {
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  children: ReactNode;
}

// Backdrop and popup share one layer, so each opens over what came before:
// a dialog opened from another dims the first one too.
const overlay = "fixed inset-0 z-50 bg-scrim";

export function Dialog({ open, onOpenChange, children }: RootProps) {
  return (
    <BaseDialog.Root open={open} onOpenChange={(o) => onOpenChange?.(o)}>
      <div data-slot="dialog" className="contents">
        {children}
      </div>
    </BaseDialog.Root>
  );
}

export function DialogContent({
  children,
  side = "center",
  className,
  showClose = true,
  initialFocus,
  finalFocus,
}: FocusProps & {
  children: ReactNode;
  side?: "center" | "right";
  className?: string;
  showClose?: boolean;
}) {
  return (
    <BaseDialog.Portal data-slot="dialog-portal" container={useContext(PortalContainer) ?? undefined}>
      <BaseDialog.Backdrop data-slot="dialog-overlay" forceRender className={overlay} />
      <BaseDialog.Popup
        data-slot="dialog-content"
        data-side={side}
        initialFocus={initialFocus}
        finalFocus={finalFocus}
        className={cn(
          "fixed z-50 flex flex-col overflow-y-auto bg-paper-light shadow-xl outline-none",
          side === "center"
            ? "top-1/2 left-1/2 max-h-[calc(100dvh-2rem)] w-[calc(100vw-2rem)] max-w-lg -translate-x-1/2 -translate-y-1/2 rounded-[var(--radius)]"
            : "inset-y-0 right-0 w-full max-w-md",
          className,
        )}
      >
        {children}
        {showClose ? (
          <BaseDialog.Close
            data-slot="dialog-close"
            className="absolute top-2 right-2 grid size-11 place-items-center rounded-[var(--radius)] hover:bg-green-100"
          >
            <X className="size-5" aria-hidden />
            <span className="sr-only">Close</span>
          </BaseDialog.Close>
        ) : null}
      </BaseDialog.Popup>
    </BaseDialog.Portal>
  );
}

export function DialogHeader({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div data-slot="dialog-header" className={cn("sticky top-0 grid gap-1 bg-paper-light p-5 pr-14", className)}>
      {children}
    </div>
  );
}

export function DialogFooter({ children, showClose, className }: { children?: ReactNode; showClose?: boolean; className?: string }) {
  return (
    <div
      data-slot="dialog-footer"
      className={cn("sticky bottom-0 flex flex-col-reverse gap-2 bg-paper-light p-5 sm:flex-row sm:justify-end", className)}
    >
      {showClose ? <BaseDialog.Close render={<Button variant="outline" />}>Close</BaseDialog.Close> : null}
      {children}
    </div>
  );
}

export function DialogTitle({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <BaseDialog.Title data-slot="dialog-title" className={cn("font-sign text-xl text-green-950", className)}>
      {children}
    </BaseDialog.Title>
  );
}

export function DialogDescription({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <BaseDialog.Description data-slot="dialog-description" className={cn("text-ink-soft", className)}>
      {children}
    </BaseDialog.Description>
  );
}

export function DialogBody({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={cn("grid gap-4 px-5", className)}>{children}</div>;
}

const sheetSides: Record<Side, string> = {
  top: "inset-x-0 top-0 rounded-b-[var(--radius)]",
  right: "inset-y-0 right-0 w-full max-w-md",
  bottom: "inset-x-0 bottom-0 rounded-t-[var(--radius)] pb-[env(safe-area-inset-bottom)]",
  left: "inset-y-0 left-0 w-full max-w-md",
};

export function Sheet({ open, onOpenChange, children }: RootProps) {
  return (
    <BaseDialog.Root open={open} onOpenChange={(o) => onOpenChange?.(o)}>
      <div data-slot="sheet" className="contents">
        {children}
      </div>
    </BaseDialog.Root>
  );
}

export function SheetContent({
  children,
  side = "right",
  className,
  showClose = true,
  initialFocus,
  finalFocus,
}: FocusProps & {
  children: ReactNode;
  side?: Side;
  className?: string;
  showClose?: boolean;
}) {
  return (
    <BaseDialog.Portal data-slot="sheet-portal" container={useContext(PortalContainer) ?? undefined}>
      <BaseDialog.Backdrop data-slot="sheet-overlay" forceRender className={overlay} />
      <BaseDialog.Popup
        data-slot="sheet-content"
        data-side={side}
        initialFocus={initialFocus}
        finalFocus={finalFocus}
        className={cn("fixed z-50 flex flex-col gap-4 bg-paper-light p-5 shadow-xl outline-none", sheetSides[side], className)}
      >
        {children}
        {showClose ? (
          <BaseDialog.Close
            data-slot="sheet-close"
            className="absolute top-2 right-2 grid size-11 place-items-center rounded-[var(--radius)] hover:bg-green-100"
          >
            <X className="size-5" aria-hidden />
            <span className="sr-only">Close</span>
          </BaseDialog.Close>
        ) : null}
      </BaseDialog.Popup>
    </BaseDialog.Portal>
  );
}

export function SheetHeader({ children }: { children: ReactNode }) {
  return (
    <div data-slot="sheet-header" className="grid gap-1 pr-12">
      {children}
    </div>
  );
}

export function SheetTitle({ children }: { children: ReactNode }) {
  return (
    <BaseDialog.Title data-slot="sheet-title" className="font-sign text-xl text-green-950">
      {children}
    </BaseDialog.Title>
  );
}

export function SheetDescription({ children }: { children: ReactNode }) {
  return (
    <BaseDialog.Description data-slot="sheet-description" className="text-ink-soft">
      {children}
    </BaseDialog.Description>
  );
}
