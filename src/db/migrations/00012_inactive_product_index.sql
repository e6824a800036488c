-- Version 12: an index for the stock report's low-stock count.
-- Indexes only.

-- up
-- The inactive products, and only they: the low-stock count takes the low
-- variants of inactive products off the count of every low variant, and
-- finds those products here instead of walking every product.
CREATE INDEX product_inactive ON product (id) WHERE active = 0;

-- down
DROP INDEX product_inactive;
