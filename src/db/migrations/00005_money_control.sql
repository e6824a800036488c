-- Version 5: expense categories (nine seeded), expenses, the owner's
-- drawings, the daily cash-up, customer pay-backs with their allocations,
-- and the business date of voids.

-- up
-- created_by holds no reference: the seeded rows were made by "system".
CREATE TABLE expense_category (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
  created_at TEXT NOT NULL,
  created_by TEXT
);

CREATE UNIQUE INDEX expense_category_name ON expense_category (lower(name)) WHERE active = 1;

-- The stored time form, its last three fraction digits zero.
INSERT INTO expense_category (id, name, active, created_at, created_by) VALUES
  ('expcat-1', 'Rent', 1, strftime('%Y-%m-%dT%H:%M:%f', 'now') || '000Z', 'system'),
  ('expcat-2', 'Electricity (ECG)', 1, strftime('%Y-%m-%dT%H:%M:%f', 'now') || '000Z', 'system'),
  ('expcat-3', 'Water', 1, strftime('%Y-%m-%dT%H:%M:%f', 'now') || '000Z', 'system'),
  ('expcat-4', 'Transport', 1, strftime('%Y-%m-%dT%H:%M:%f', 'now') || '000Z', 'system'),
  ('expcat-5', 'Wages', 1, strftime('%Y-%m-%dT%H:%M:%f', 'now') || '000Z', 'system'),
  ('expcat-6', 'Airtime & Data', 1, strftime('%Y-%m-%dT%H:%M:%f', 'now') || '000Z', 'system'),
  ('expcat-7', 'Repairs', 1, strftime('%Y-%m-%dT%H:%M:%f', 'now') || '000Z', 'system'),
  ('expcat-8', 'Levies & Taxes', 1, strftime('%Y-%m-%dT%H:%M:%f', 'now') || '000Z', 'system'),
  ('expcat-9', 'Other', 1, strftime('%Y-%m-%dT%H:%M:%f', 'now') || '000Z', 'system');

CREATE TABLE expense (
  id TEXT PRIMARY KEY,
  category_id TEXT NOT NULL REFERENCES expense_category(id),
  amount_pesewas INTEGER NOT NULL CHECK (amount_pesewas > 0),
  method TEXT NOT NULL CHECK (method IN ('cash', 'momo', 'bank')),
  momo_ref TEXT,
  note TEXT NOT NULL DEFAULT '',
  expense_date TEXT NOT NULL,
  voided_at TEXT,
  voided_by TEXT REFERENCES user(id),
  void_reason TEXT,
  void_business_date TEXT,
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE INDEX expense_date ON expense (expense_date);

CREATE TABLE drawing (
  id TEXT PRIMARY KEY,
  amount_pesewas INTEGER NOT NULL CHECK (amount_pesewas > 0),
  method TEXT NOT NULL CHECK (method IN ('cash', 'momo', 'bank')),
  momo_ref TEXT,
  note TEXT NOT NULL DEFAULT '',
  drawing_date TEXT NOT NULL,
  voided_at TEXT,
  voided_by TEXT REFERENCES user(id),
  void_reason TEXT,
  void_business_date TEXT,
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE INDEX drawing_date ON drawing (drawing_date);

CREATE TABLE cash_up (
  id TEXT PRIMARY KEY,
  business_date TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL CHECK (status IN ('open', 'closed')),
  opening_float_pesewas INTEGER,
  expected_cash_pesewas INTEGER,
  counted_cash_pesewas INTEGER,
  expected_momo_pesewas INTEGER,
  counted_momo_pesewas INTEGER,
  expected_bank_pesewas INTEGER,
  variance_note TEXT NOT NULL DEFAULT '',
  closed_at TEXT,
  closed_by TEXT REFERENCES user(id),
  reopened_at TEXT,
  reopened_by TEXT REFERENCES user(id),
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE TABLE customer_refund (
  id TEXT PRIMARY KEY,
  customer_id TEXT NOT NULL REFERENCES customer(id),
  method TEXT NOT NULL CHECK (method IN ('cash', 'momo', 'bank')),
  amount_pesewas INTEGER NOT NULL CHECK (amount_pesewas > 0),
  momo_ref TEXT,
  note TEXT NOT NULL DEFAULT '',
  business_date TEXT NOT NULL,
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE INDEX customer_refund_customer ON customer_refund (customer_id);

CREATE TABLE refund_allocation (
  id TEXT PRIMARY KEY,
  customer_refund_id TEXT NOT NULL REFERENCES customer_refund(id),
  payment_id TEXT NOT NULL REFERENCES payment(id),
  amount_pesewas INTEGER NOT NULL CHECK (amount_pesewas > 0),
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE INDEX refund_allocation_payment ON refund_allocation (payment_id);

-- The business date on which a void took effect, which is when its money
-- moved.
ALTER TABLE payment ADD COLUMN void_business_date TEXT;
ALTER TABLE supplier_payment ADD COLUMN void_business_date TEXT;

-- The UTC date, which is the shop's local date: the shop keeps UTC+0.
UPDATE payment SET void_business_date = substr(voided_at, 1, 10) WHERE voided_at IS NOT NULL;
UPDATE supplier_payment SET void_business_date = substr(voided_at, 1, 10) WHERE voided_at IS NOT NULL;

-- down
PRAGMA defer_foreign_keys = ON;

DROP TABLE refund_allocation;
DROP TABLE customer_refund;
DROP TABLE cash_up;
DROP TABLE drawing;
DROP TABLE expense;
DROP TABLE expense_category;

-- payment_allocation rows point at payment while it is swapped. A renamed
-- copy would leave them pointing at a dropped table until commit, which
-- then fails; putting every row back into the new table settles them.
CREATE TABLE payment_old AS SELECT * FROM payment;
DROP TABLE payment;
CREATE TABLE payment (
  id TEXT PRIMARY KEY,
  sale_id TEXT REFERENCES sale(id),
  method TEXT NOT NULL CHECK (method IN ('cash', 'momo', 'bank', 'credit')),
  amount_pesewas INTEGER NOT NULL CHECK (amount_pesewas > 0),
  momo_ref TEXT,
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id),
  customer_id TEXT REFERENCES customer(id),
  business_date TEXT,
  receipt_no TEXT,
  voided_at TEXT,
  voided_by TEXT REFERENCES user(id),
  void_reason TEXT,
  balance_after_pesewas INTEGER
);
INSERT INTO payment (id, sale_id, method, amount_pesewas, momo_ref, created_at, created_by, customer_id,
                     business_date, receipt_no, voided_at, voided_by, void_reason, balance_after_pesewas)
SELECT id, sale_id, method, amount_pesewas, momo_ref, created_at, created_by, customer_id, business_date,
       receipt_no, voided_at, voided_by, void_reason, balance_after_pesewas
FROM payment_old;
DROP TABLE payment_old;
CREATE INDEX payment_sale ON payment (sale_id);
CREATE INDEX payment_customer ON payment (customer_id);
CREATE INDEX payment_business_date ON payment (business_date);
CREATE UNIQUE INDEX payment_receipt_no ON payment (receipt_no) WHERE receipt_no IS NOT NULL;

CREATE TABLE supplier_payment_old (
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
INSERT INTO supplier_payment_old (id, supplier_id, purchase_id, method, amount_pesewas, momo_ref, note,
                                  business_date, voided_at, voided_by, void_reason, created_at, created_by)
SELECT id, supplier_id, purchase_id, method, amount_pesewas, momo_ref, note, business_date, voided_at, voided_by,
       void_reason, created_at, created_by
FROM supplier_payment;
DROP TABLE supplier_payment;
ALTER TABLE supplier_payment_old RENAME TO supplier_payment;
CREATE INDEX supplier_payment_supplier ON supplier_payment (supplier_id);
