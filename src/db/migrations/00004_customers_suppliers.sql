-- Version 4: customers, suppliers, purchases and supplier payments, the
-- customer columns of sales and payments, credit allocations and approvals.

-- up
-- The customer service keeps active names unique itself: no index here.
CREATE TABLE customer (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  phone TEXT NOT NULL DEFAULT '',
  credit_limit_pesewas INTEGER CHECK (credit_limit_pesewas IS NULL OR credit_limit_pesewas >= 0),
  active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE TABLE supplier (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  phone TEXT NOT NULL DEFAULT '',
  active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE TABLE purchase (
  id TEXT PRIMARY KEY,
  supplier_id TEXT NOT NULL REFERENCES supplier(id),
  supplier_invoice_no TEXT,
  invoice_key TEXT,
  purchase_date TEXT NOT NULL,
  business_date TEXT NOT NULL,
  total_pesewas INTEGER NOT NULL CHECK (total_pesewas >= 0),
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE UNIQUE INDEX purchase_invoice ON purchase (supplier_id, invoice_key) WHERE invoice_key IS NOT NULL;
CREATE INDEX purchase_supplier ON purchase (supplier_id);

CREATE TABLE purchase_line (
  id TEXT PRIMARY KEY,
  purchase_id TEXT NOT NULL REFERENCES purchase(id),
  line_no INTEGER NOT NULL,
  variant_id TEXT NOT NULL REFERENCES variant(id),
  sell_unit_id TEXT NOT NULL REFERENCES sell_unit(id),
  item_label TEXT NOT NULL,
  unit_name TEXT NOT NULL,
  factor_milli INTEGER NOT NULL CHECK (factor_milli > 0),
  qty_milli INTEGER NOT NULL CHECK (qty_milli > 0),
  base_qty_milli INTEGER NOT NULL CHECK (base_qty_milli > 0),
  unit_cost_pesewas INTEGER NOT NULL CHECK (unit_cost_pesewas >= 0),
  cost_pesewas_per_base INTEGER NOT NULL CHECK (cost_pesewas_per_base >= 0),
  line_total_pesewas INTEGER NOT NULL CHECK (line_total_pesewas >= 0),
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id),
  UNIQUE (purchase_id, line_no)
);

CREATE INDEX purchase_line_variant ON purchase_line (variant_id);

CREATE TABLE supplier_payment (
  id TEXT PRIMARY KEY,
  supplier_id TEXT NOT NULL REFERENCES supplier(id),
  purchase_id TEXT REFERENCES purchase(id),
  method TEXT NOT NULL CHECK (method IN ('cash', 'momo', 'bank')),
  amount_pesewas INTEGER NOT NULL CHECK (amount_pesewas > 0),
  momo_ref TEXT,
  note TEXT NOT NULL DEFAULT '',
  business_date TEXT NOT NULL,
  voided_at TEXT,
  voided_by TEXT REFERENCES user(id),
  void_reason TEXT,
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE INDEX supplier_payment_supplier ON supplier_payment (supplier_id);

ALTER TABLE sale ADD COLUMN customer_id TEXT REFERENCES customer(id);
ALTER TABLE payment ADD COLUMN customer_id TEXT REFERENCES customer(id);
ALTER TABLE payment ADD COLUMN business_date TEXT;
ALTER TABLE payment ADD COLUMN receipt_no TEXT;
ALTER TABLE payment ADD COLUMN voided_at TEXT;
ALTER TABLE payment ADD COLUMN voided_by TEXT REFERENCES user(id);
ALTER TABLE payment ADD COLUMN void_reason TEXT;
-- A collection's customer balance right after it was taken; NULL for the
-- payments of sales.
ALTER TABLE payment ADD COLUMN balance_after_pesewas INTEGER;
ALTER TABLE refund ADD COLUMN business_date TEXT;

CREATE INDEX sale_customer ON sale (customer_id);
CREATE INDEX payment_customer ON payment (customer_id);
CREATE INDEX payment_business_date ON payment (business_date);
CREATE UNIQUE INDEX payment_receipt_no ON payment (receipt_no) WHERE receipt_no IS NOT NULL;

UPDATE payment SET business_date = (SELECT sale.business_date FROM sale WHERE sale.id = payment.sale_id)
WHERE sale_id IS NOT NULL;
-- The UTC date, which is the shop's local date: the shop keeps UTC+0.
UPDATE refund SET business_date = substr(created_at, 1, 10);

CREATE TABLE payment_allocation (
  id TEXT PRIMARY KEY,
  payment_id TEXT NOT NULL REFERENCES payment(id),
  sale_id TEXT NOT NULL REFERENCES sale(id),
  amount_pesewas INTEGER NOT NULL CHECK (amount_pesewas > 0),
  reversed_at TEXT,
  reversed_by TEXT REFERENCES user(id),
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE INDEX payment_allocation_payment ON payment_allocation (payment_id);
CREATE INDEX payment_allocation_sale ON payment_allocation (sale_id);

CREATE TABLE approval (
  token_hash TEXT PRIMARY KEY,
  approver_id TEXT NOT NULL REFERENCES user(id),
  purpose TEXT NOT NULL,
  scope TEXT NOT NULL,
  requested_by TEXT REFERENCES user(id),
  expires_at TEXT NOT NULL,
  used_at TEXT,
  created_at TEXT NOT NULL
);

-- down
-- SQLite cannot drop a column that is indexed or referenced, so the tables
-- that gained columns are rebuilt; foreign keys are checked at commit, once
-- every parent row is back.
PRAGMA defer_foreign_keys = ON;

DROP TABLE approval;
DROP TABLE payment_allocation;
DROP TABLE supplier_payment;
DROP TABLE purchase_line;
DROP TABLE purchase;
DROP TABLE supplier;

CREATE TABLE payment_old (
  id TEXT PRIMARY KEY,
  sale_id TEXT REFERENCES sale(id),
  method TEXT NOT NULL CHECK (method IN ('cash', 'momo', 'bank', 'credit')),
  amount_pesewas INTEGER NOT NULL CHECK (amount_pesewas > 0),
  momo_ref TEXT,
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);
INSERT INTO payment_old (id, sale_id, method, amount_pesewas, momo_ref, created_at, created_by)
SELECT id, sale_id, method, amount_pesewas, momo_ref, created_at, created_by FROM payment;
DROP TABLE payment;
ALTER TABLE payment_old RENAME TO payment;
CREATE INDEX payment_sale ON payment (sale_id);

CREATE TABLE refund_old (
  id TEXT PRIMARY KEY,
  sale_id TEXT NOT NULL REFERENCES sale(id),
  method TEXT NOT NULL CHECK (method IN ('cash', 'momo', 'bank')),
  amount_pesewas INTEGER NOT NULL CHECK (amount_pesewas > 0),
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);
INSERT INTO refund_old (id, sale_id, method, amount_pesewas, created_at, created_by)
SELECT id, sale_id, method, amount_pesewas, created_at, created_by FROM refund;
DROP TABLE refund;
ALTER TABLE refund_old RENAME TO refund;
CREATE INDEX refund_sale ON refund (sale_id);

-- Rows of sale_line, payment and refund point at sale while it is swapped;
-- putting every sale row back into the new table settles their checks.
CREATE TABLE sale_bak AS SELECT * FROM sale;
DROP TABLE sale;
CREATE TABLE sale (
  id TEXT PRIMARY KEY,
  receipt_no TEXT NOT NULL,
  business_date TEXT NOT NULL,
  cashier_id TEXT NOT NULL REFERENCES user(id),
  subtotal_pesewas INTEGER NOT NULL CHECK (subtotal_pesewas >= 0),
  line_discount_pesewas INTEGER NOT NULL CHECK (line_discount_pesewas >= 0),
  cart_discount_pesewas INTEGER NOT NULL CHECK (cart_discount_pesewas >= 0),
  total_pesewas INTEGER NOT NULL CHECK (total_pesewas >= 0),
  tendered_pesewas INTEGER NOT NULL CHECK (tendered_pesewas >= 0),
  change_pesewas INTEGER NOT NULL CHECK (change_pesewas >= 0),
  status TEXT NOT NULL DEFAULT 'completed' CHECK (status IN ('completed', 'voided')),
  voided_by TEXT REFERENCES user(id),
  voided_at TEXT,
  void_reason TEXT,
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);
INSERT INTO sale (id, receipt_no, business_date, cashier_id, subtotal_pesewas, line_discount_pesewas,
                  cart_discount_pesewas, total_pesewas, tendered_pesewas, change_pesewas, status, voided_by,
                  voided_at, void_reason, created_at, created_by)
SELECT id, receipt_no, business_date, cashier_id, subtotal_pesewas, line_discount_pesewas, cart_discount_pesewas,
       total_pesewas, tendered_pesewas, change_pesewas, status, voided_by, voided_at, void_reason, created_at,
       created_by
FROM sale_bak;
DROP TABLE sale_bak;
CREATE UNIQUE INDEX sale_receipt_no ON sale (receipt_no);
CREATE INDEX sale_business_date ON sale (business_date);
CREATE INDEX sale_cashier_date ON sale (cashier_id, business_date);

DROP TABLE customer;
