/*
 * Tests the migration runner against temporary databases, from parsing file texts to carrying a
 * filled shop through the schema versions. The plain tests cover a first and a repeated run, a
 * database that is too new, a failure halfway and the file format. The MigrateWithData fixture
 * steps through versions with migrateTo, adds rows that fit each one, and counts in want_ what
 * must still be there later. Its fill helpers build on each other's rows, so they run in version
 * order, each right after the migration to its version.
 */
#include "db/migrate.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "db/testing.hpp"
#include "db/tx.hpp"

namespace tavro::db {
namespace {

// Binary mode keeps the bytes as they are, so two readings of a database file can be compared
// exactly.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Ordered by id, the order of insertion, so the result shows the sequence in which versions were
// applied and not just which ones. A failed read gives an empty list.
std::vector<std::int64_t> versionRows(Pool& pool) {
  std::vector<std::int64_t> out;
  auto rows =
      pool.Read([](Conn& c) { return c.Query("SELECT version_id FROM goose_db_version ORDER BY id"); });
  if (rows)
    for (const Row& r : *rows) out.push_back(r.Int(0));
  return out;
}

std::vector<std::string> tables(Pool& pool) {
  std::vector<std::string> out;
  auto rows = pool.Read(
      [](Conn& c) { return c.Query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"); });
  if (rows)
    for (const Row& r : *rows) out.push_back(r.Text(0));
  return out;
}

TEST(Migrate, AnEmptyFileGoesToTheNewestVersionOnce) {
  TempDB t(false);
  const long newest = NewestMigration().value_or(0);
  // A failed listing has become 0 through value_or and stops the test here, before the comparisons
  // below could pass on an empty range.
  ASSERT_GE(newest, 8);
  EXPECT_EQ(HasUsers(t.pool()), false) << "no user table yet is not an error";
  EXPECT_EQ(MigrationVersion(t.pool()), 0);
  EXPECT_EQ(HasPendingMigrations(t.pool()), true);
  EXPECT_TRUE(tables(t.pool()).empty()) << "asking changed the file";

  auto r = Migrate(t.pool());
  ASSERT_TRUE(r) << r.error().Text();
  // The expected rows run from 0 to the newest without a gap. The 0 is the row written when the
  // version table is created; the others come one from each migration, so the embedded versions
  // must be consecutive.
  std::vector<std::int64_t> all;
  for (std::int64_t v = 0; v <= newest; ++v) all.push_back(v);
  EXPECT_EQ(versionRows(t.pool()), all);
  EXPECT_EQ(MigrationVersion(t.pool()), newest);
  EXPECT_EQ(HasPendingMigrations(t.pool()), false);
  EXPECT_EQ(HasUsers(t.pool()), false);

  // A second run must find nothing above the current version: no version row is added and the
  // tables stay the same.
  const auto before = tables(t.pool());
  ASSERT_TRUE(Migrate(t.pool()));
  EXPECT_EQ(versionRows(t.pool()), all);
  EXPECT_EQ(tables(t.pool()), before);

  ASSERT_TRUE(t.pool().Read([](Conn& c) {
    return c.Exec(
        "INSERT INTO user (id, name, role, pin_hash, created_at) VALUES ('u', 'Ama', 'owner', 'h', 't')");
  }));
  EXPECT_EQ(HasUsers(t.pool()), true);
}

TEST(Migrate, ADatabaseFromANewerProgramIsLeftAlone) {
  TempDB t;
  const long newest = NewestMigration().value_or(0);
  // One extra version row is enough to make the database look newer, since the version is the
  // highest version_id; the schema itself is unchanged.
  ASSERT_TRUE(t.pool().Read([&](Conn& c) {
    return c.Exec("INSERT INTO goose_db_version (version_id, is_applied) VALUES (?, 1)", {newest + 1});
  }));
  t.Close();
  // Read between Close and Reopen, and again after the second Close below, so both readings see
  // the file in the same closed state.
  const std::string bytes = readFile(t.path());
  t.Reopen();

  // A newer database has nothing pending: newest + 1 is not below newest. The refusal comes from
  // Migrate alone.
  EXPECT_EQ(HasPendingMigrations(t.pool()), false);
  auto r = Migrate(t.pool());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrSchemaNewer));
  EXPECT_EQ(r.error().Text(), "database is newer than this version of Tavro: database is at version " +
                                  std::to_string(newest + 1) + ", this build knows up to " +
                                  std::to_string(newest));
  t.Close();
  EXPECT_EQ(readFile(t.path()), bytes);
}

TEST(Migrate, AFailedMigrationLeavesTheEarlierOnesAndNothingOfItself) {
  // The second migration creates table b before its INSERT fails, so the test can tell a rollback
  // of the whole section from one that undoes just the failing statement.
  const embed::File bad[] = {
      {"00001_a.sql", "-- up\nCREATE TABLE a (x);\n-- down\nDROP TABLE a;\n"},
      {"00002_b.sql",
       "-- up\nCREATE TABLE b (x);\nINSERT INTO nowhere VALUES (1);\n-- down\nDROP TABLE b;\n"},
  };
  auto ms = ParseMigrations(bad);
  ASSERT_TRUE(ms) << ms.error().Text();
  TempDB t(false);
  auto r = MigrateWith(t.pool(), *ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "migrate up: 00002_b.sql: no such table: nowhere");
  EXPECT_EQ(MigrationVersion(t.pool()), 1);
  // Table b is absent although its CREATE had succeeded. sqlite_sequence is the engine's own
  // table, made because the version table uses AUTOINCREMENT.
  EXPECT_EQ(tables(t.pool()), (std::vector<std::string>{"a", "goose_db_version", "sqlite_sequence"}));

  (*ms)[1].up = "CREATE TABLE b (x);\n";
  // The retry starts from version 1, so the first migration is skipped; running it again would
  // fail because table a exists. The rows 0, 1, 2 show that the failed attempt recorded nothing.
  ASSERT_TRUE(MigrateWith(t.pool(), *ms));
  EXPECT_EQ(versionRows(t.pool()), (std::vector<std::int64_t>{0, 1, 2}));
}

TEST(Migrate, FileFormat) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  };
  // In the trigger case a semicolon inside the body must not count as the end, while in the cut
  // trigger case the text does end in ";" but the body still lacks its END, so it is refused. The
  // empty case fails because an up section needs at least one statement, and the swapped case
  // because "-- down" is met before any "-- up".
  const Case cases[] = {
      {"00001_ok.sql", "-- About it.\n\n-- up\nCREATE TABLE a (x);\n-- down\nDROP TABLE a;\n", true},
      {"00001_crlf.sql", "-- up\r\nCREATE TABLE a (x);\r\n-- down\r\nDROP TABLE a;\r\n", true},
      {"00001_trigger.sql",
       "-- up\nCREATE TABLE a (x);\nCREATE TRIGGER t BEFORE DELETE ON a\nBEGIN\n  SELECT RAISE(ABORT, "
       "'no');\n"
       "END;\n-- down\nDROP TABLE a;\n",
       true},
      {"00001_noup.sql", "CREATE TABLE a (x);\n-- down\nDROP TABLE a;\n", false},
      {"00001_nodown.sql", "-- up\nCREATE TABLE a (x);\n", false},
      {"00001_swapped.sql", "-- down\nDROP TABLE a;\n-- up\nCREATE TABLE a (x);\n", false},
      {"00001_twice.sql", "-- up\nCREATE TABLE a (x);\n-- up\nSELECT 1;\n-- down\nDROP TABLE a;\n", false},
      {"00001_unended.sql", "-- up\nCREATE TABLE a (x)\n-- down\nDROP TABLE a;\n", false},
      {"00001_cut_trigger.sql",
       "-- up\nCREATE TRIGGER t BEFORE DELETE ON a\nBEGIN\n  SELECT 1;\n-- down\nDROP TABLE a;\n", false},
      {"00001_empty.sql", "-- up\n-- down\n", false},
  };
  for (const Case& c : cases) {
    const embed::File f[] = {{c.name, c.text}};
    auto ms = ParseMigrations(f);
    EXPECT_EQ(ms.has_value(), c.ok) << c.name << (ms ? "" : ": " + ms.error().Text());
  }
  // Names that give no version are not migrations.
  const embed::File others[] = {{"README.md", "x"}, {"x_1.sql", "x"}, {"_1.sql", "x"}, {"00003.sql", "x"}};
  // The text "x" would fail as a statement before "-- up" if it were parsed, so success shows that
  // these files are passed over by name. "00003.sql" has no underscore, and "_1.sql" has nothing
  // before it.
  auto none = ParseMigrations(others);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // "00001" and "1" are the same number, so the two files claim version 1 although their names
  // differ.
  const embed::File twice[] = {{"00001_a.sql", cases[0].text}, {"1_b.sql", cases[0].text}};
  EXPECT_FALSE(ParseMigrations(twice));
}

// Rows written at each version, then carried through the later migrations.
class MigrateWithData : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on ms_ being
  // loaded.
  void SetUp() override {
    auto ms = LoadMigrations();
    ASSERT_TRUE(ms) << ms.error().Text();
    ms_ = std::move(*ms);
  }
  // Passes the first v migrations, which are versions 1 to v only while the embedded numbers have
  // no gap; the last check catches a mismatch. v must not exceed the size of ms_. A failed ASSERT
  // leaves this helper, not the calling test, which goes on.
  void migrateTo(long v) {
    auto r = MigrateWith(t_.pool(), std::span(ms_.begin(), static_cast<std::size_t>(v)));
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(MigrationVersion(t_.pool()), v);
  }
  // Adds the number of rows Exec reports to the table's expected count, so several calls add up:
  // payment gets 2 rows at version 3 and 3 more at version 4, making 5. The table name must match
  // the one in the statement, as nothing compares them.
  void insert(const std::string& table, const std::string& sql) {
    auto r = t_.pool().Read([&](Conn& c) { return c.Exec(sql); });
    ASSERT_TRUE(r) << table << ": " << r.error().Text();
    want_[table] += *r;
  }
  std::int64_t count(const std::string& table) {
    // Table names come from this test's own list, never from input.
    auto r = t_.pool().Read([&](Conn& c) { return c.QueryRow("SELECT count(*) FROM " + table); });
    // -1 cannot equal an expected count, so a missing table or a failed read shows up as a
    // mismatch.
    return r && *r ? (*r)->Int(0) : -1;
  }
  std::vector<Row> query(const std::string& sql) {
    auto r = t_.pool().Read([&](Conn& c) { return c.Query(sql); });
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : std::vector<Row>{};
  }
  void expectAllRowsKept() {
    for (const auto& [table, n] : want_) EXPECT_EQ(count(table), n) << table;
    EXPECT_TRUE(query("PRAGMA foreign_key_check").empty());
  }

  // Several statements name no columns and so fit only the table shapes of version 3; call this
  // before migrating further. Rows come after the ones they refer to, such as user before session
  // and product before variant.
  void fillVersion3() {
    insert("user",
           "INSERT INTO user (id, name, role, pin_hash, active, created_at, created_by) VALUES "
           "('u1', 'Ama', 'owner', 'h', 1, '2025-01-01T00:00:00.000000Z', NULL), "
           "('u2', 'Kofi', 'cashier', 'h', 0, '2025-01-01T00:00:00.000000Z', 'u1')");
    insert("setting", "INSERT INTO setting VALUES ('shop_name', '\"Shop\"', '2025-01-01T00:00:00.000000Z')");
    insert("session", "INSERT INTO session VALUES ('th', 'u1', '', 't', 't')");
    insert("audit_log",
           "INSERT INTO audit_log VALUES ('a1', 'u1', 'user.create', 'user', 'u2', NULL, '{}', 't'), "
           "('a2', NULL, 'auth.login', 'user', NULL, NULL, NULL, 't')");
    insert("category", "INSERT INTO category (id, name, created_at) VALUES ('c1', 'Drinks', 't')");
    insert("product",
           "INSERT INTO product (id, name, category_id, base_unit, created_at) VALUES ('p1', 'Milo', 'c1', "
           "'piece', "
           "'t')");
    insert("variant", "INSERT INTO variant (id, product_id, sku, created_at) VALUES ('v1', 'p1', 'M1', 't')");
    insert("sell_unit",
           "INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, is_default, "
           "created_at) VALUES "
           "('su1', 'v1', 'tin', 1000, 2500, 1, 't')");
    insert("product_alias", "INSERT INTO product_alias VALUES ('p1', 'milo tin', 't', 'u1')");
    insert("stock_movement",
           "INSERT INTO stock_movement (id, variant_id, qty_milli, type, cost_pesewas_per_base, created_at) "
           "VALUES "
           "('m1', 'v1', 10000, 'opening', 2000, 't'), ('m2', 'v1', -1000, 'sale', 2000, 't')");
    // The two sales fall on different business dates, so the test can tell whether each payment
    // takes the date of its own sale.
    insert(
        "sale",
        "INSERT INTO sale (id, receipt_no, business_date, cashier_id, subtotal_pesewas, "
        "line_discount_pesewas, "
        "cart_discount_pesewas, total_pesewas, tendered_pesewas, change_pesewas, status, created_at) VALUES "
        "('s1', '250301-0001', '2025-03-01', 'u1', 2500, 0, 0, 2500, 3000, 500, 'completed', 't'), "
        "('s2', '250302-0001', '2025-03-02', 'u1', 2500, 0, 0, 2500, 2500, 0, 'voided', 't')");
    insert(
        "sale_line",
        "INSERT INTO sale_line VALUES ('l1', 's1', 1, 'v1', 'su1', 'Milo', 'tin', 1000, 1000, 1000, 2500, 0, "
        "2500, 2000, 't', 'u1')");
    insert("payment",
           "INSERT INTO payment VALUES ('pay1', 's1', 'cash', 3000, NULL, 't', 'u1'), "
           "('pay2', 's2', 'momo', 2500, 'ref', 't', 'u1')");
    // Refunded on March 4, just before midnight, for a sale of March 2. A date taken from the
    // sale, or rounded up to the next day, would differ from the expected 2025-03-04.
    insert("refund",
           "INSERT INTO refund VALUES ('r1', 's2', 'momo', 2500, '2025-03-04T23:59:59.999999Z', 'u1')");
    insert("held_cart", "INSERT INTO held_cart VALUES ('h1', 'u1', '', '{}', 't')");
    insert("idempotency_key",
           "INSERT INTO idempotency_key VALUES ('key-0001', 'u1', 'hash', 201, '{}', 't')");
    insert("receipt_counter", "INSERT INTO receipt_counter VALUES ('2025-03-01', 1)");
  }
  // Uses the user, variant and sell unit from fillVersion3, and adds rows to sale and payment in
  // their version 4 shape, with customers and with payments that have no sale.
  void fillVersion4() {
    insert("customer", "INSERT INTO customer (id, name, created_at) VALUES ('cu1', 'Esi', 't')");
    insert("supplier", "INSERT INTO supplier (id, name, created_at) VALUES ('sp1', 'Wholesale', 't')");
    insert("purchase",
           "INSERT INTO purchase (id, supplier_id, invoice_key, purchase_date, business_date, total_pesewas, "
           "created_at) VALUES ('pu1', 'sp1', 'inv-1', '2025-04-01', '2025-04-01', 20000, 't')");
    insert(
        "purchase_line",
        "INSERT INTO purchase_line VALUES ('pl1', 'pu1', 1, 'v1', 'su1', 'Milo', 'tin', 1000, 10000, 10000, "
        "2000, 2000, 20000, 't', 'u1')");
    // One payment is voided five days after its business date and one is not voided, so the later
    // check can tell the date of voiding from the date of payment, and from no date.
    insert(
        "supplier_payment",
        "INSERT INTO supplier_payment (id, supplier_id, purchase_id, method, amount_pesewas, business_date, "
        "voided_at, voided_by, void_reason, created_at) VALUES "
        "('spp1', 'sp1', 'pu1', 'cash', 1000, '2025-05-01', '2025-05-06T10:00:00.000000Z', 'u1', 'typo', "
        "'t'), "
        "('spp2', 'sp1', NULL, 'bank', 1000, '2025-05-01', NULL, NULL, NULL, 't')");
    insert("sale",
           "INSERT INTO sale (id, receipt_no, business_date, cashier_id, subtotal_pesewas, "
           "line_discount_pesewas, "
           "cart_discount_pesewas, total_pesewas, tendered_pesewas, change_pesewas, created_at, customer_id) "
           "VALUES "
           "('s3', '250401-0001', '2025-04-01', 'u1', 5000, 0, 0, 5000, 5000, 0, 't', 'cu1')");
    insert("payment",
           "INSERT INTO payment (id, sale_id, method, amount_pesewas, created_at, customer_id, "
           "business_date) VALUES "
           "('pay3', 's3', 'credit', 5000, 't', 'cu1', '2025-04-01')");
    // Two collections against the credit sale of 5000: the first, of 2000, leaves 3000 and the
    // second, of 1000, leaves 2000. The second is voided on April 7, four days after its own date.
    insert(
        "payment",
        "INSERT INTO payment (id, sale_id, method, amount_pesewas, created_at, customer_id, business_date, "
        "receipt_no, voided_at, voided_by, void_reason, balance_after_pesewas) VALUES "
        "('col1', NULL, 'cash', 2000, 't', 'cu1', '2025-04-02', '250402-0001', NULL, NULL, NULL, 3000), "
        "('col2', NULL, 'cash', 1000, 't', 'cu1', '2025-04-03', '250403-0001', "
        "'2025-04-07T08:00:00.000000Z', "
        "'u1', 'wrong', 2000)");
    insert("payment_allocation",
           "INSERT INTO payment_allocation VALUES ('al1', 'col1', 's3', 2000, NULL, NULL, 't', 'u1')");
    insert("approval",
           "INSERT INTO approval VALUES ('ah', 'u1', 'credit_over_limit', 's', 'u1', 't', NULL, 't')");
  }
  // Needs the customer and the collection col1 from fillVersion4. The expense names category
  // expcat-1, which none of these helpers inserts.
  void fillVersion5() {
    insert("expense",
           "INSERT INTO expense (id, category_id, amount_pesewas, method, expense_date, created_at) VALUES "
           "('e1', 'expcat-1', 100, 'cash', '2025-05-01', 't')");
    insert("drawing",
           "INSERT INTO drawing (id, amount_pesewas, method, drawing_date, created_at) VALUES "
           "('d1', 100, 'cash', '2025-05-01', 't')");
    // Closed without a reference float, which the test expects to read as NULL once the database
    // is at version 6.
    insert("cash_up",
           "INSERT INTO cash_up (id, business_date, status, opening_float_pesewas, closed_at, created_at) "
           "VALUES "
           "('cu-1', '2025-05-01', 'closed', 5000, 't', 't')");
    insert("customer_refund",
           "INSERT INTO customer_refund (id, customer_id, method, amount_pesewas, business_date, created_at) "
           "VALUES ('cr1', 'cu1', 'cash', 500, '2025-05-02', 't')");
    insert("refund_allocation",
           "INSERT INTO refund_allocation VALUES ('ra1', 'cr1', 'col1', 500, 't', 'u1')");
  }

  // Starts without migrations, so that each test chooses the versions at which rows are written.
  TempDB t_{false};
  std::vector<Migration> ms_;
  std::map<std::string, std::int64_t> want_;
};

TEST_F(MigrateWithData, EveryRowSurvivesAndOldRowsGetTheirDates) {
  migrateTo(3);
  fillVersion3();

  migrateTo(4);
  expectAllRowsKept();
  // Ordered by id, so pay1 comes first and must carry March 1 from sale s1, then pay2 with March 2
  // from s2. Neither had a customer, so that column must stay NULL.
  auto pays = query("SELECT id, business_date, customer_id FROM payment ORDER BY id");
  ASSERT_EQ(pays.size(), 2u);
  EXPECT_EQ(pays[0].Text(1), "2025-03-01");
  EXPECT_EQ(pays[1].Text(1), "2025-03-02");
  for (const Row& p : pays) EXPECT_TRUE(p.IsNull(2));
  auto refunds = query("SELECT business_date FROM refund");
  ASSERT_EQ(refunds.size(), 1u);
  EXPECT_EQ(refunds[0].Text(0), "2025-03-04");
  EXPECT_TRUE(query("SELECT 1 FROM sale WHERE customer_id IS NOT NULL").empty());
  fillVersion4();

  migrateTo(5);
  expectAllRowsKept();
  auto voids = query(
      "SELECT id, void_business_date FROM payment UNION ALL SELECT id, void_business_date FROM "
      "supplier_payment "
      "ORDER BY 1");
  // Optional values keep a NULL apart from an empty string, so a payment that was not voided must
  // have no void date at all.
  std::map<std::string, std::optional<std::string>> got;
  for (const Row& r : voids) got[r.Text(0)] = r.OptText(1);
  // The void dates are the days of voiding: col2 is dated April 3 but voided on April 7, and spp1
  // is dated May 1 but voided on May 6.
  const std::map<std::string, std::optional<std::string>> want = {
      {"col1", std::nullopt}, {"col2", "2025-04-07"}, {"pay1", std::nullopt}, {"pay2", std::nullopt},
      {"pay3", std::nullopt}, {"spp1", "2025-05-06"}, {"spp2", std::nullopt}};
  EXPECT_EQ(got, want);
  fillVersion5();

  migrateTo(6);
  expectAllRowsKept();
  auto cashups = query("SELECT reference_float_pesewas FROM cash_up");
  ASSERT_EQ(cashups.size(), 1u);
  EXPECT_TRUE(cashups[0].IsNull(0));
}

TEST_F(MigrateWithData, DownSectionsKeepTheRowsOfTheTablesThatStay) {
  // The program never runs them, but they must still work on a full shop.
  migrateTo(3);
  fillVersion3();
  migrateTo(4);
  fillVersion4();
  migrateTo(5);
  fillVersion5();
  const long newest = NewestMigration().value_or(0);
  migrateTo(newest);

  // Undoes the newest version first, since each down section expects the schema its own up section
  // left. Index v - 1 relies on versions starting at 1 without gaps. Version 3 is the floor, being
  // the schema the first rows were written for.
  for (long v = newest; v >= 4; --v) {
    const Migration& m = ms_[static_cast<std::size_t>(v - 1)];
    auto r = WithTx(t_.pool(), [&](Conn& c) -> Result<void> {
      TRY(c.ExecScript(m.down));
      // Removing the row in the same transaction lowers the recorded version together with the
      // schema, so that Migrate below starts again from 3.
      TRY(c.Exec("DELETE FROM goose_db_version WHERE version_id = ?", {v}));
      return {};
    });
    ASSERT_TRUE(r) << m.name << ": " << r.error().Text();
  }
  EXPECT_EQ(MigrationVersion(t_.pool()), 3);
  // These tables go with the versions undone, so their expected counts are dropped; count would
  // give -1 for them. The rows in the tables that stay are still checked, including those added at
  // versions 4 and 5.
  for (const char* gone : {"customer", "supplier", "purchase", "purchase_line", "supplier_payment",
                           "payment_allocation", "approval", "expense_category", "expense", "drawing",
                           "cash_up", "customer_refund", "refund_allocation"})
    want_.erase(gone);
  // The collections of version 4 stay as payments without a sale.
  expectAllRowsKept();
  // The column counts must be back to the version 3 shapes, such as the 7 values a payment and the
  // 6 a refund were inserted with. Calling front needs at least one row, which the fill helpers
  // provided.
  EXPECT_EQ(query("SELECT * FROM payment").front().Size(), 7u);
  EXPECT_EQ(query("SELECT * FROM refund").front().Size(), 6u);
  EXPECT_EQ(query("SELECT * FROM sale").front().Size(), 16u);
  // A table that is rebuilt loses its indexes with the old copy, so their names are checked too.
  // Names starting with "sqlite_" are left out because the engine makes those itself.
  auto indexes = query(
      "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name IN ('sale', 'payment', "
      "'refund') AND name NOT LIKE 'sqlite_%' ORDER BY name");
  std::vector<std::string> names;
  for (const Row& r : indexes) names.push_back(r.Text(0));
  EXPECT_EQ(names, (std::vector<std::string>{"payment_sale", "refund_sale", "sale_business_date",
                                             "sale_cashier_date", "sale_receipt_no"}));

  // And up again from there.
  ASSERT_TRUE(Migrate(t_.pool()));
  // Reaching the newest version again shows that the down sections left nothing that makes the up
  // sections fail, even with the shop's rows in place.
  EXPECT_EQ(MigrationVersion(t_.pool()), newest);
}

}  // namespace
}  // namespace tavro::db
