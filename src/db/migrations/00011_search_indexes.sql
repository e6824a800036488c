-- Version 11: indexes for the catalogue's searches and the stock report.
-- Indexes only.

-- up
-- The searched texts beside their active flag, so a search of products
-- and of the stock report reads these narrow lists alone, never the rows.
-- The texts lead: equality on the flag alone must never steer a plan here.
CREATE INDEX product_search ON product (name, active);
CREATE INDEX variant_search ON variant (name, sku, active);
-- The active variants at or below their reorder level, and only they, with
-- what the condition reads: the stock report's low-stock count (and its
-- low-only list) costs what is low, not the whole catalogue.
CREATE INDEX variant_low ON variant (product_id, active, reorder_level_milli, on_hand_milli)
  WHERE active = 1 AND reorder_level_milli > 0 AND on_hand_milli <= reorder_level_milli;

-- down
DROP INDEX variant_low;
DROP INDEX variant_search;
DROP INDEX product_search;
