-- Version 2: the catalogue and the stock ledger.

-- up
CREATE TABLE category (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE UNIQUE INDEX category_active_name ON category (name COLLATE NOCASE) WHERE active = 1;

CREATE TABLE product (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  category_id TEXT REFERENCES category(id),
  base_unit TEXT NOT NULL CHECK (base_unit IN ('piece', 'kg', 'litre', 'm')),
  allow_negative_stock INTEGER NOT NULL DEFAULT 0 CHECK (allow_negative_stock IN (0, 1)),
  active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE UNIQUE INDEX product_active_name ON product (name COLLATE NOCASE) WHERE active = 1;

CREATE TABLE variant (
  id TEXT PRIMARY KEY,
  product_id TEXT NOT NULL REFERENCES product(id),
  name TEXT NOT NULL DEFAULT '',
  sku TEXT,
  reorder_level_milli INTEGER NOT NULL DEFAULT 0 CHECK (reorder_level_milli >= 0),
  on_hand_milli INTEGER NOT NULL DEFAULT 0,
  avg_cost_pesewas_per_base INTEGER NOT NULL DEFAULT 0 CHECK (avg_cost_pesewas_per_base >= 0),
  active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE UNIQUE INDEX variant_active_name ON variant (product_id, name COLLATE NOCASE) WHERE active = 1;
CREATE UNIQUE INDEX variant_active_sku ON variant (sku COLLATE NOCASE) WHERE active = 1 AND sku IS NOT NULL;
CREATE INDEX variant_product ON variant (product_id);

CREATE TABLE sell_unit (
  id TEXT PRIMARY KEY,
  variant_id TEXT NOT NULL REFERENCES variant(id),
  name TEXT NOT NULL,
  factor_milli INTEGER NOT NULL CHECK (factor_milli > 0),
  price_pesewas INTEGER NOT NULL CHECK (price_pesewas >= 0),
  is_default INTEGER NOT NULL DEFAULT 0 CHECK (is_default IN (0, 1)),
  active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE UNIQUE INDEX sell_unit_active_name ON sell_unit (variant_id, name COLLATE NOCASE) WHERE active = 1;
CREATE UNIQUE INDEX sell_unit_one_default ON sell_unit (variant_id) WHERE active = 1 AND is_default = 1;

CREATE TABLE product_alias (
  product_id TEXT NOT NULL REFERENCES product(id),
  alias TEXT NOT NULL COLLATE NOCASE,
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id),
  PRIMARY KEY (product_id, alias)
);

CREATE INDEX product_alias_alias ON product_alias (alias);

-- The ledger is the source of truth and variant.on_hand_milli a cache of it
-- (which may go below zero); corrections are new movements.
CREATE TABLE stock_movement (
  id TEXT PRIMARY KEY,
  variant_id TEXT NOT NULL REFERENCES variant(id),
  qty_milli INTEGER NOT NULL CHECK (qty_milli <> 0),
  type TEXT NOT NULL CHECK (type IN ('opening', 'purchase', 'sale', 'sale_void', 'adjustment', 'damage', 'return')),
  ref_type TEXT,
  ref_id TEXT,
  cost_pesewas_per_base INTEGER NOT NULL CHECK (cost_pesewas_per_base >= 0),
  reason TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  created_by TEXT REFERENCES user(id)
);

CREATE INDEX stock_movement_variant ON stock_movement (variant_id, created_at, id);

CREATE TRIGGER stock_movement_no_update BEFORE UPDATE ON stock_movement
BEGIN
  SELECT RAISE(ABORT, 'stock_movement is append-only');
END;

CREATE TRIGGER stock_movement_no_delete BEFORE DELETE ON stock_movement
BEGIN
  SELECT RAISE(ABORT, 'stock_movement is append-only');
END;

-- down
DROP TRIGGER stock_movement_no_delete;
DROP TRIGGER stock_movement_no_update;
DROP TABLE stock_movement;
DROP TABLE product_alias;
DROP TABLE sell_unit;
DROP TABLE variant;
DROP TABLE product;
DROP TABLE category;
