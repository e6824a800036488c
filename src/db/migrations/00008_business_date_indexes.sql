-- Version 8: the business dates the cash-up reads on every visit. Indexes only.

-- up
-- Void dates are set on few rows, so these hold only those rows.
CREATE INDEX payment_void_business_date ON payment (void_business_date) WHERE void_business_date IS NOT NULL;
CREATE INDEX supplier_payment_void_business_date ON supplier_payment (void_business_date)
  WHERE void_business_date IS NOT NULL;
CREATE INDEX expense_void_business_date ON expense (void_business_date) WHERE void_business_date IS NOT NULL;
CREATE INDEX drawing_void_business_date ON drawing (void_business_date) WHERE void_business_date IS NOT NULL;
CREATE INDEX refund_business_date ON refund (business_date);
CREATE INDEX supplier_payment_business_date ON supplier_payment (business_date);
CREATE INDEX customer_refund_business_date ON customer_refund (business_date);

-- down
DROP INDEX customer_refund_business_date;
DROP INDEX supplier_payment_business_date;
DROP INDEX refund_business_date;
DROP INDEX drawing_void_business_date;
DROP INDEX expense_void_business_date;
DROP INDEX supplier_payment_void_business_date;
DROP INDEX payment_void_business_date;
