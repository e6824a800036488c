-- Version 6: the reference float a cash-up close was judged against.

-- up
-- NULL on days closed before this version.
ALTER TABLE cash_up ADD COLUMN reference_float_pesewas INTEGER;

-- down
CREATE TABLE cash_up_old (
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
INSERT INTO cash_up_old (id, business_date, status, opening_float_pesewas, expected_cash_pesewas,
                         counted_cash_pesewas, expected_momo_pesewas, counted_momo_pesewas, expected_bank_pesewas,
                         variance_note, closed_at, closed_by, reopened_at, reopened_by, created_at, created_by)
SELECT id, business_date, status, opening_float_pesewas, expected_cash_pesewas, counted_cash_pesewas,
       expected_momo_pesewas, counted_momo_pesewas, expected_bank_pesewas, variance_note, closed_at, closed_by,
       reopened_at, reopened_by, created_at, created_by
FROM cash_up;
DROP TABLE cash_up;
ALTER TABLE cash_up_old RENAME TO cash_up;
