// The search box and category choice over a catalogue list (products, stock).
import type { Category } from "../api/types";
import { Field, SelectField } from "./form";

export function SearchAndCategory({
  search,
  onSearch,
  category,
  onCategory,
  categories,
}: {
  search: string;
  onSearch: (text: string) => void;
  category: string;
  onCategory: (id: string) => void;
  categories: Category[];
}) {
  return (
    <div className="grid gap-3 sm:grid-cols-[2fr_1fr] sm:items-end">
      <Field label="Search" type="search" placeholder="Name, SKU or alias" value={search} onChange={(e) => onSearch(e.target.value)} />
      <SelectField label="Category" value={category} onChange={(e) => onCategory(e.target.value)}>
        <option value="">All categories</option>
        {categories.map((c) => (
          <option key={c.id} value={c.id}>
            {c.name}
          </option>
        ))}
      </SelectField>
    </div>
  );
}
