-- Version 7: indexes for reads that grow with the shop. Indexes only.

-- up
-- A variant's sell units, active or not (the partial indexes of version 2
-- hold only active rows).
CREATE INDEX sell_unit_variant ON sell_unit (variant_id);
-- A variant's ledger in order with each movement's quantity, so the sum
-- of older movements behind a history page reads the index alone.
CREATE INDEX stock_movement_variant_qty ON stock_movement (variant_id, created_at, id, qty_milli);

-- down
DROP INDEX stock_movement_variant_qty;
DROP INDEX sell_unit_variant;
