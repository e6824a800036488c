// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";
import type { CatalogueItem } from "../../money/types";
import { ProductGrid } from "./ProductGrid";
import { displayNamer } from "../../search/search";

afterEach(cleanup);

const items: CatalogueItem[] = Array.from(
  { length: 75 },
  (_, i) =>
    ({
      variant_id: `v${i}`,
      product_id: `p${i}`,
      product_name: `Item ${i + 1}`,
      base_unit: "piece",
      on_hand_milli: i === 0 ? 0 : 5000,
      low: i === 1,
      units: [{ id: `u${i}`, name: "piece", price_pesewas: 100 + i, factor_milli: 1000, is_default: true }],
    }) as CatalogueItem,
);

// Tiles are found by their labels directly: working out the accessible
// names of 75 buttons is slow in jsdom.
const tiles = () => [...document.querySelectorAll<HTMLButtonElement>("ul[aria-label=Products] button")];
const tile = (label: string) => tiles().find((b) => b.getAttribute("aria-label") === label);

test("sixty tiles at first, then the rest; the first new tile takes the focus", { timeout: 30_000 }, () => {
  render(
    <ProductGrid items={items} loading={false} emptyCatalogue={false} search="" filter="" name={displayNamer(items)} onAdd={() => {}} />,
  );
  expect(tiles()).toHaveLength(60);
  expect(tile("Item 1, GH₵ 1.00, out of stock")).toBeTruthy();
  expect(tile("Item 2, GH₵ 1.01, low stock")).toBeTruthy();
  // One tile is in the tab order.
  expect(tiles().filter((b) => b.tabIndex === 0)).toHaveLength(1);
  fireEvent.click(screen.getByText("Show more (15 more)"));
  expect(tiles()).toHaveLength(75);
  expect(document.activeElement).toBe(tile("Item 61, GH₵ 1.60"));
  expect(screen.queryByText(/Show more/)).toBeNull();
});

test("the empty catalogue and an empty search say so", () => {
  const { rerender } = render(
    <ProductGrid items={[]} loading={false} emptyCatalogue search="" filter="" name={displayNamer([])} onAdd={() => {}} />,
  );
  expect(screen.getByRole("heading", { name: "No products yet" })).toBeTruthy();
  rerender(
    <ProductGrid items={[]} loading={false} emptyCatalogue={false} search="zz" filter="zz" name={displayNamer([])} onAdd={() => {}} />,
  );
  expect(screen.getByRole("heading", { name: 'Nothing matches "zz"' })).toBeTruthy();
});
