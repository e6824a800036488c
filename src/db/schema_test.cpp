// The rules the schema itself enforces, whatever the services do.
#include <gtest/gtest.h>

#include "db/errors.hpp"
#include "db/testing.hpp"
#include "db/time.hpp"

namespace tavro::db {
namespace {

// Gives each test a new database with one user, two products and one variant to refer to.
// Statements run through Pool::Read without a transaction around them, so each commits by itself
// and a refused one leaves nothing behind; tests rely on that when they use a refused row's id
// again.
class Schema : public ::testing::Test {
 protected:
  void SetUp() override {
    ok("INSERT INTO user (id, name, role, pin_hash, created_at) VALUES ('u1', 'Ama', 'owner', 'h', 't')");
    ok("INSERT INTO product (id, name, base_unit, created_at) VALUES ('p1', 'Milo', 'piece', 't'), "
       "('p2', 'Sugar', 'kg', 't')");
    // The SKU is in capitals so that a later 'abc' can show that case is ignored. The product p2
    // gets no variant, which leaves its names free.
    ok("INSERT INTO variant (id, product_id, name, sku, created_at) VALUES ('v1', 'p1', 'Tin', 'ABC', 't')");
  }
  Result<std::int64_t> exec(const std::string& sql) {
    return t_.pool().Read([&](Conn& c) { return c.Exec(sql); });
  }
  // ASSERT_TRUE returns from this helper only: a failure is recorded, but the calling test body
  // runs on.
  void ok(const std::string& sql) {
    auto r = exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().Text();
  }
  // A failed query is recorded and gives no rows, so callers assert the size before they index
  // into the result.
  std::vector<Row> query(const std::string& sql) {
    auto r = t_.pool().Read([&](Conn& c) { return c.Query(sql); });
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : std::vector<Row>{};
  }
  TempDB t_;
};

TEST_F(Schema, StockMovementsAreAppendOnly) {
  // An UPDATE or DELETE that matches no row has nothing to refuse, so one movement must be there
  // first.
  ok("INSERT INTO stock_movement (id, variant_id, qty_milli, type, cost_pesewas_per_base, created_at) VALUES "
     "('m1', 'v1', 5000, 'opening', 100, 't')");
  for (const char* sql : {"UPDATE stock_movement SET qty_milli = 1", "DELETE FROM stock_movement"}) {
    auto r = exec(sql);
    ASSERT_FALSE(r) << sql;
    // The whole text is compared, so this also holds Exec and Read to passing the schema's message
    // on without a prefix.
    EXPECT_EQ(r.error().Text(), "stock_movement is append-only");
  }
  auto rows = query("SELECT qty_milli FROM stock_movement");
  ASSERT_EQ(rows.size(), 1u);
  // The quantity is still the one inserted, so the refused UPDATE changed nothing.
  EXPECT_EQ(rows[0].Int(0), 5000);
  // The database itself refuses a zero quantity, an unknown type, a negative
  // cost and a variant that does not exist.
  for (const char* values : {"('m2', 'v1', 0, 'sale', 0, 't')", "('m2', 'v1', 1, 'gift', 0, 't')",
                             "('m2', 'v1', 1, 'sale', -1, 't')", "('m2', 'nope', 1, 'sale', 0, 't')"})
    EXPECT_FALSE(exec(std::string("INSERT INTO stock_movement (id, variant_id, qty_milli, type, "
                                  "cost_pesewas_per_base, created_at) VALUES ") +
                      values))
        << values;
}

TEST_F(Schema, ActiveNamesAreUniqueWithoutLetterCase) {
  // The id is new and the name differs from the seeded 'Ama' only in case, so the name alone can
  // clash.
  auto dup = exec(
      "INSERT INTO user (id, name, role, pin_hash, created_at) VALUES ('u2', 'AMA', 'cashier', 'h', 't')");
  ASSERT_FALSE(dup);
  // Wrapped first, as a service would pass it on: the kind of failure must still be found under
  // the added context.
  EXPECT_TRUE(IsUniqueViolation(Wrap(dup.error(), "insert user")));
  // A deactivated name is free again, and more than one may be inactive.
  ok("UPDATE user SET active = 0 WHERE id = 'u1'");
  ok("INSERT INTO user (id, name, role, pin_hash, created_at) VALUES ('u2', 'ama', 'cashier', 'h', 't')");
  // This row is inactive and shares its name with u1, also inactive, and with the active u2. Both
  // are allowed, as the rule counts active rows only.
  ok("INSERT INTO user (id, name, role, pin_hash, active, created_at) VALUES ('u3', 'Ama', 'cashier', 'h', "
     "0, 't')");
  // The id and the name are unused here, which leaves the role 'boss' as the value to refuse.
  EXPECT_FALSE(
      exec("INSERT INTO user (id, name, role, pin_hash, created_at) VALUES ('u4', 'Yaw', 'boss', 'h', 't')"));
}

TEST_F(Schema, VariantClashesNameTheRuleThatFailed) {
  // Another product may use the same variant name; nobody may reuse a SKU.
  ok("INSERT INTO variant (id, product_id, name, created_at) VALUES ('v2', 'p2', 'tin', 't')");
  // The name 'Bag' is new to p2, so only the SKU can clash, with the 'ABC' of v1.
  auto sku = exec(
      "INSERT INTO variant (id, product_id, name, sku, created_at) VALUES ('v3', 'p2', 'Bag', 'abc', 't')");
  ASSERT_FALSE(sku);
  const Error wrapped = Wrap(sku.error(), "write variant");
  // Both columns are asked about, since a caller that tells the user which field to change needs a
  // yes for one and a no for the other.
  EXPECT_TRUE(IsUniqueViolationOn(wrapped, "variant.sku"));
  EXPECT_FALSE(IsUniqueViolationOn(wrapped, "variant.name"));

  // The id v3 is free because the insert above was refused. With no SKU given, only the name can
  // clash, with 'Tin' of the same product.
  auto name = exec("INSERT INTO variant (id, product_id, name, created_at) VALUES ('v3', 'p1', 'TIN', 't')");
  ASSERT_FALSE(name);
  EXPECT_TRUE(IsUniqueViolationOn(name.error(), "variant.name"));
  EXPECT_FALSE(IsUniqueViolationOn(name.error(), "variant.sku"));
  // Any number of variants may have no SKU.
  ok("INSERT INTO variant (id, product_id, name, created_at) VALUES ('v4', 'p1', 'Sachet', 't'), "
     "('v5', 'p1', 'Jar', 't')");
  // Two aliases of one product that differ only in case collide.
  ok("INSERT INTO product_alias VALUES ('p1', 'Chocolate', 't', NULL)");
  auto alias = exec("INSERT INTO product_alias VALUES ('p1', 'CHOCOLATE', 't', NULL)");
  ASSERT_FALSE(alias);
  EXPECT_TRUE(IsUniqueViolation(alias.error()));
  // An error built by hand with the engine's wording does not count, so the test for a violation
  // must rest on more than the message text.
  EXPECT_FALSE(IsUniqueViolation(Error("UNIQUE constraint failed: made up")));
}

TEST_F(Schema, OneActiveDefaultSellUnitPerVariant) {
  ok("INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, is_default, created_at) "
     "VALUES "
     "('s1', 'v1', 'tin', 1000, 100, 1, 't'), ('s2', 'v1', 'box', 12000, 1100, 0, 't')");
  // s1 is still the active default of v1, so this would make a second one.
  auto second = exec("UPDATE sell_unit SET is_default = 1 WHERE id = 's2'");
  ASSERT_FALSE(second);
  EXPECT_TRUE(IsUniqueViolation(second.error()));
  // s1 keeps is_default = 1 and only stops being active; that alone lets s2 become the default on
  // the next line.
  ok("UPDATE sell_unit SET active = 0 WHERE id = 's1'");
  ok("UPDATE sell_unit SET is_default = 1 WHERE id = 's2'");
  EXPECT_FALSE(
      exec("INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, created_at) VALUES "
           "('s3', 'v1', 'half', 0, 50, 't')"));
}

TEST_F(Schema, NineSeededExpenseCategories) {
  // The rows come in rowid order so that they can be matched by position with the names below and
  // with the ids expcat-1 to expcat-9.
  auto rows = query("SELECT id, name, active, created_by, created_at FROM expense_category ORDER BY rowid");
  const char* names[] = {"Rent",           "Electricity (ECG)", "Water",          "Transport", "Wages",
                         "Airtime & Data", "Repairs",           "Levies & Taxes", "Other"};
  ASSERT_EQ(rows.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(rows[i].Text(0), "expcat-" + std::to_string(i + 1));
    EXPECT_EQ(rows[i].Text(1), names[i]);
    EXPECT_EQ(rows[i].Int(2), 1);
    EXPECT_EQ(rows[i].Text(3), "system");
    const std::string at = rows[i].Text(4);
    // The seeded time is checked twice: it must parse as a time, and its text must end in the
    // fixed form.
    EXPECT_TRUE(ParseTime(at)) << at;
    EXPECT_TRUE(at.ends_with("000Z")) << at;
  }
  auto dup = exec("INSERT INTO expense_category (id, name, created_at) VALUES ('x', 'RENT', 't')");
  ASSERT_FALSE(dup);
  // SQLite names the index, not a table and column, when a unique index is built on an expression,
  // so the text to look for differs from "variant.name" above.
  EXPECT_TRUE(IsUniqueViolationOn(dup.error(), "index 'expense_category_name'")) << dup.error().Text();
  ok("UPDATE expense_category SET active = 0 WHERE id = 'expcat-1'");
  // The id 'x' can be used again because the first insert with it failed, and the name because
  // 'Rent' is now inactive.
  ok("INSERT INTO expense_category (id, name, created_at) VALUES ('x', 'RENT', 't')");
}

TEST_F(Schema, MoneyRowsRefuseImpossibleValues) {
  // The payment and refund below point at this sale, and its receipt number is the one the first
  // refused statement repeats.
  ok("INSERT INTO sale (id, receipt_no, business_date, cashier_id, subtotal_pesewas, line_discount_pesewas, "
     "cart_discount_pesewas, total_pesewas, tendered_pesewas, change_pesewas, created_at) VALUES "
     "('s1', '250101-0001', '2025-01-01', 'u1', 0, 0, 0, 0, 0, 0, 't')");
  ok("INSERT INTO customer (id, name, created_at) VALUES ('c1', 'Esi', 't')");
  ok("INSERT INTO supplier (id, name, created_at) VALUES ('sp1', 'Bulk', 't')");
  const char* refused[] = {
      // a receipt number twice
      "INSERT INTO sale (id, receipt_no, business_date, cashier_id, subtotal_pesewas, line_discount_pesewas, "
      "cart_discount_pesewas, total_pesewas, tendered_pesewas, change_pesewas, created_at) VALUES "
      "('s2', '250101-0001', '2025-01-01', 'u1', 0, 0, 0, 0, 0, 0, 't')",
      "INSERT INTO payment (id, sale_id, method, amount_pesewas, created_at) VALUES ('p', 's1', 'cash', 0, "
      "'t')",
      "INSERT INTO refund (id, sale_id, method, amount_pesewas, created_at) VALUES ('r', 's1', 'credit', 1, "
      "'t')",
      "INSERT INTO customer (id, name, credit_limit_pesewas, created_at) VALUES ('c2', 'Yaw', -1, 't')",
      "INSERT INTO cash_up (id, business_date, status, created_at) VALUES ('k1', '2025-01-01', 'open', 't'), "
      "('k2', '2025-01-01', 'closed', 't')",
  };
  // Only the refusal is checked, not its cause, so each statement has to be valid in everything
  // but the value under test. The two cash_up rows clash with each other, sharing one business
  // date.
  for (const char* sql : refused) EXPECT_FALSE(exec(sql)) << sql;
  // Collections share no receipt number; payments without one are many.
  ok("INSERT INTO payment (id, method, amount_pesewas, created_at, customer_id, receipt_no) VALUES "
     "('c1', 'cash', 1, 't', 'c1', '250101-0002'), ('p1', 'cash', 1, 't', NULL, NULL), ('p2', 'cash', 1, "
     "'t', NULL, "
     "NULL)");
  // The payment id is new, so the repeated receipt number is what clashes.
  EXPECT_FALSE(
      exec("INSERT INTO payment (id, method, amount_pesewas, created_at, customer_id, receipt_no) VALUES "
           "('c2', 'cash', 1, 't', 'c1', '250101-0002')"));
  // One invoice key per supplier; purchases without one are not limited.
  const char* purchase =
      "INSERT INTO purchase (id, supplier_id, invoice_key, purchase_date, business_date, total_pesewas, "
      "created_at) "
      "VALUES ";
  // Two purchases of one supplier have a NULL key and both go in, as a unique index in SQLite
  // treats NULLs as distinct.
  ok(std::string(purchase) +
     "('pu1', 'sp1', 'inv', 'd', 'd', 0, 't'), ('pu2', 'sp1', NULL, 'd', 'd', 0, 't'), "
     "('pu3', 'sp1', NULL, 'd', 'd', 0, 't')");
  // Same supplier and same key as pu1, under a new id.
  EXPECT_FALSE(exec(std::string(purchase) + "('pu4', 'sp1', 'inv', 'd', 'd', 0, 't')"));
}

}  // namespace
}  // namespace tavro::db
