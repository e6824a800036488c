-- Version 13: indexes for the customer accounts over years of sales.
-- Indexes only.

-- up
-- The sales of customers, and only they (most sales have none): a
-- customer's statement, the aging of the debtors and each balance find
-- every column they read here, in one run of the index per customer,
-- where through the customer's index alone each sale was a row read apart
-- somewhere in years of sales.
CREATE INDEX sale_customer_entries ON sale (customer_id, status, business_date, id, created_at, receipt_no,
  void_reason) WHERE customer_id IS NOT NULL;
-- The credit payments, and only they: each balance sums the credit of every
-- sale of the customer, a look-up a sale, in this small index rather than
-- in that of every payment of the shop.
CREATE INDEX payment_credit ON payment (sale_id, amount_pesewas) WHERE method = 'credit';
-- The collections that stand, newest last for each customer: the newest
-- one of each customer is one look.
CREATE INDEX payment_collection_latest ON payment (customer_id, created_at, id)
  WHERE sale_id IS NULL AND voided_at IS NULL;

-- down
DROP INDEX payment_collection_latest;
DROP INDEX payment_credit;
DROP INDEX sale_customer_entries;
