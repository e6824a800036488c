-- A test build's extra index-only migration: its database is newer than
-- every released build knows, as after an update that migrated it.

-- up
CREATE INDEX swap_test_setting_updated ON setting (updated_at);

-- down
DROP INDEX swap_test_setting_updated;
