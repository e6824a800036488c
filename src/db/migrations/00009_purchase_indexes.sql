-- Version 9: indexes for purchasing's reads. Indexes only.

-- up
-- The payment made with a purchase: a purchase read and the purchase
-- list's paid-now sum of every row.
CREATE INDEX supplier_payment_purchase ON supplier_payment (purchase_id);
-- The purchase list: a range of paperwork dates, newest first.
CREATE INDEX purchase_date ON purchase (purchase_date, created_at, id);

-- down
DROP INDEX purchase_date;
DROP INDEX supplier_payment_purchase;
