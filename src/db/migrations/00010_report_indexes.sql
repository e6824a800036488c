-- Version 10: indexes for the reports and the customers' balances. Indexes
-- only.

-- up
-- The sales report reads a range of days of completed sales, their lines
-- and their payments: these hold every column it reads, so it never visits
-- the tables themselves, and the sales come in the order of its sums.
CREATE INDEX sale_report ON sale (business_date, cashier_id, status, total_pesewas, cart_discount_pesewas,
  created_at, id);
CREATE INDEX sale_line_report ON sale_line (sale_id, variant_id, base_qty_milli, line_total_pesewas,
  cost_pesewas_per_base_snapshot, item_label);
CREATE INDEX payment_sale_amount ON payment (sale_id, method, amount_pesewas);

-- A customer's balance (the debtors, the dashboard, every credit check):
-- the customer's sales and collections with all the balance reads of them.
CREATE INDEX sale_customer_status ON sale (customer_id, status, id);
CREATE INDEX payment_customer_amount ON payment (customer_id, sale_id, voided_at, amount_pesewas);

-- The voids report reads one range of each kind of action (the void dates
-- of money have their indexes since version 8); each index holds only the
-- rows that kind can be (voided, adjusted, approved over a limit), so
-- keeping them costs the till next to nothing.
CREATE INDEX sale_voided_at ON sale (voided_at) WHERE voided_at IS NOT NULL;
CREATE INDEX stock_movement_adjusted ON stock_movement (created_at) WHERE type IN ('adjustment', 'damage');
CREATE INDEX audit_log_credit_override ON audit_log (created_at) WHERE action = 'sale.credit_override';

-- down
DROP INDEX audit_log_credit_override;
DROP INDEX stock_movement_adjusted;
DROP INDEX sale_voided_at;
DROP INDEX payment_customer_amount;
DROP INDEX sale_customer_status;
DROP INDEX payment_sale_amount;
DROP INDEX sale_line_report;
DROP INDEX sale_report;
