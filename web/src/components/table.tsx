import type { HTMLAttributes, ReactNode, TdHTMLAttributes, ThHTMLAttributes } from "react";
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

// One column of TableHeadings: its title, or the title and the heading cell's
// classes ("text-right" over a column of amounts); false for a column this
// table leaves out.
export type Column = string | { title: ReactNode; className?: string } | false;

// A table's heading row, one TableHead a column.
export function TableHeadings({ columns }: { columns: Column[] }) {
  return (
    <TableHeader>
      <TableRow>
        {columns.map((c, i) =>
          c === false ? null : typeof c === "string" ? (
            <TableHead key={i}>{c}</TableHead>
          ) : (
            <TableHead key={i} className={c.className}>
              {c.title}
            </TableHead>
          ),
        )}
      </TableRow>
    </TableHeader>
  );
}

// A column of amounts: its heading set right, over right-aligned figures.
export const numeric = (title: ReactNode): Column => ({ title, className: "text-right" });
