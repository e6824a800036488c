/*
 * Runs the audit log against a temporary database and reads the rows back as stored. The record
 * helper gives each entry a transaction of its own, and rows lists what was kept. The cases set
 * absent values against present but empty ones, and check that failed writes leave nothing behind.
 */
#include "audit/audit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/testing.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"

namespace tavro::audit {
namespace {

using nlohmann::ordered_json;

class AuditTest : public ::testing::Test {
 protected:
  std::vector<db::Row> rows() {
    auto r = t_.pool().Read([](db::Conn& c) {
      return c.Query(
          "SELECT id, user_id, action, entity, entity_id, before_json, after_json, created_at FROM audit_log "
          "ORDER BY rowid");
    });
    // EXPECT, since ASSERT can't be used in a function that returns a value; a failed read then
    // gives no rows.
    EXPECT_TRUE(r);
    return r ? *r : std::vector<db::Row>{};
  }
  Result<void> record(const Entry& e) {
    return db::WithTx(t_.pool(), [&](db::Conn& tx) { return Record(tx, e); });
  }
  db::TempDB t_;
  const Instant now_ = Instant(std::chrono::seconds(1'735'787'045)) + std::chrono::nanoseconds(123'456'789);
};

TEST_F(AuditTest, EmptyTextsAndAbsentValuesAreNull) {
  const ordered_json after = {{"name", "Ama"}, {"role", "owner"}};
  ASSERT_TRUE(record({.action = "auth.login", .entity = "user", .after = &after, .at = now_}));
  auto got = rows();
  ASSERT_EQ(got.size(), 1u);
  const db::Row& r = got[0];
  EXPECT_EQ(r.Text(0).size(), 36u);
  EXPECT_TRUE(r.IsNull(1));
  EXPECT_EQ(r.Text(2), "auth.login");
  EXPECT_EQ(r.Text(3), "user");
  EXPECT_TRUE(r.IsNull(4));
  EXPECT_TRUE(r.IsNull(5));
  EXPECT_EQ(r.OptText(6), R"({"name":"Ama","role":"owner"})");
  // Six decimals are kept and the rest is cut: .123456789 gives .123456, where rounding would give
  // .123457.
  EXPECT_EQ(r.Text(7), "2025-01-02T03:04:05.123456Z");
}

TEST_F(AuditTest, PresentButEmptyValuesAreTheirJSONText) {
  // A JSON null is a value, unlike the null pointer of an unset `before`.
  const ordered_json null_value = nullptr, empty = ordered_json::object();
  ASSERT_TRUE(record({.user_id = "",
                      .action = "cashup.close",
                      .entity = "cash_up",
                      .entity_id = "k1",
                      .before = &null_value,
                      .after = &empty,
                      .at = now_}));
  auto got = rows();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].OptText(4), "k1");
  EXPECT_EQ(got[0].OptText(5), "null");
  EXPECT_EQ(got[0].OptText(6), "{}");
}

TEST_F(AuditTest, NothingIsWrittenForABadValueOrARolledBackChange) {
  // The bytes 0xff and 0xfe occur in no UTF-8 text, and they differ so that the error text shows
  // which value failed.
  const ordered_json bad_before = std::string("\xff"), bad_after = std::string("ok\xfe");
  auto r = record({.action = "x.y", .entity = "x", .before = &bad_before, .after = &bad_after, .at = now_});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("FF"), std::string::npos)
      << "the before value is reported first: " << r.error().Text();
  auto rolled = db::WithTx(t_.pool(), [&](db::Conn& tx) -> Result<void> {
    // This insert has to succeed, so that only the failure after it can remove the row.
    TRY(Record(tx, {.action = "sale.void", .entity = "sale", .entity_id = "s1", .at = now_}));
    return Fail("later step failed");
  });
  ASSERT_FALSE(rolled);
  EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace tavro::audit
