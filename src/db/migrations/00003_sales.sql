-- Version 3: sales with their lines, payments and refunds, held carts,
-- idempotency keys and receipt counters.

-- up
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

CREATE UNIQUE INDEX sale_receipt_no ON sale (receipt_no);
CREATE INDEX sale_business_date ON sale (business_date);
CREATE INDEX sale_cashier_date ON sale (cashier_id, business_date);

CREATE TABLE sale_line (
  id TEXT PRIMARY KEY,
  sale_id TEXT NOT NULL REFERENCES sale(id),
  line_no INTEGER NOT NULL,
  variant_id TEXT NOT NULL REFERENCES variant(id),
  sell_unit_id TEXT NOT NULL REFERENCES sell_unit(id),
  item_label TEXT NOT NULL,
  unit_name TEXT NOT NULL,
  factor_milli INTEGER NOT NULL CHECK (factor_milli > 0),
  qty_milli_in_unit INTEGER NOT NULL CHECK (qty_milli_in_unit > 0),
  base_qty_milli INTEGER NOT NULL CHECK (base_qty_milli > 0),
  unit_price_pesewas INTEGER NOT NULL CHECK (unit_price_pesewas >= 0),
  line_discount_pesewas INTEGER NOT NULL CHECK (line_discount_pesewas >= 0),
  line_total_pesewas INTEGER NOT NULL CHECK (line_total_pesewas >= 0),
  cost_pesewas_per_base_snapshot INTEGER NOT NULL CHECK (cost_pesewas_per_base_snapshot >= 0),
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE UNIQUE INDEX sale_line_no ON sale_line (sale_id, line_no);
CREATE INDEX sale_line_variant ON sale_line (variant_id);

CREATE TABLE payment (
  id TEXT PRIMARY KEY,
  sale_id TEXT REFERENCES sale(id),
  method TEXT NOT NULL CHECK (method IN ('cash', 'momo', 'bank', 'credit')),
  amount_pesewas INTEGER NOT NULL CHECK (amount_pesewas > 0),
  momo_ref TEXT,
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE INDEX payment_sale ON payment (sale_id);

CREATE TABLE refund (
  id TEXT PRIMARY KEY,
  sale_id TEXT NOT NULL REFERENCES sale(id),
  method TEXT NOT NULL CHECK (method IN ('cash', 'momo', 'bank')),
  amount_pesewas INTEGER NOT NULL CHECK (amount_pesewas > 0),
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE INDEX refund_sale ON refund (sale_id);

CREATE TABLE held_cart (
  id TEXT PRIMARY KEY,
  cashier_id TEXT NOT NULL REFERENCES user(id),
  label TEXT NOT NULL DEFAULT '',
  payload_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE INDEX held_cart_cashier ON held_cart (cashier_id);

CREATE TABLE idempotency_key (
  key TEXT PRIMARY KEY,
  user_id TEXT REFERENCES user(id),
  request_hash TEXT NOT NULL,
  status_code INTEGER NOT NULL,
  response_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE TABLE receipt_counter (
  business_date TEXT PRIMARY KEY,
  last_no INTEGER NOT NULL
);

-- down
DROP TABLE receipt_counter;
DROP TABLE idempotency_key;
DROP TABLE held_cart;
DROP TABLE refund;
DROP TABLE payment;
DROP TABLE sale_line;
DROP TABLE sale;
