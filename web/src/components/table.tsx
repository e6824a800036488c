import type { HTMLAttributes, TdHTMLAttributes, ThHTMLAttributes } from "react";
import { cn } from "../lib/cn";

export function Table({ className, ...props }: HTMLAttributes<HTMLTableElement>) {
  return (
    <div data-slot="table-container" className="relative w-full overflow-x-auto">
      <table data-slot="table" className={cn("w-full border-collapse text-left", className)} {...props} />
    </div>
  );
}
export const TableHeader = ({ className, ...p }: HTMLAttributes<HTMLTableSectionElement>) => (
  <thead data-slot="table-header" className={cn("border-b border-green-900/15 text-sm text-ink-soft", className)} {...p} />
);
export const TableBody = ({ className, ...p }: HTMLAttributes<HTMLTableSectionElement>) => (
  <tbody data-slot="table-body" className={className} {...p} />
);
export const TableFooter = ({ className, ...p }: HTMLAttributes<HTMLTableSectionElement>) => (
  <tfoot data-slot="table-footer" className={cn("bg-paper-deep font-bold", className)} {...p} />
);
export const TableRow = ({ className, ...p }: HTMLAttributes<HTMLTableRowElement>) => (
  <tr data-slot="table-row" className={cn("border-b border-green-900/10 hover:bg-green-100/50", className)} {...p} />
);
export const TableHead = ({ className, ...p }: ThHTMLAttributes<HTMLTableCellElement>) => (
  <th data-slot="table-head" className={cn("h-10 px-3 font-semibold", className)} {...p} />
);
export const TableCell = ({ className, ...p }: TdHTMLAttributes<HTMLTableCellElement>) => (
  <td data-slot="table-cell" className={cn("px-3 py-2", className)} {...p} />
);
