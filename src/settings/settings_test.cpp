/*
 * Runs Set and Get against a temporary database and checks both the returned result and the
 * destination, since a read can find a key and still leave the destination alone. Some tests go
 * round the two functions with plain SQL, either to see the exact stored text or to plant values
 * that Set would not write.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/testing.hpp"
#include "db/tx.hpp"

namespace tavro::settings {
namespace {

using nlohmann::ordered_json;

class SettingsTest : public ::testing::Test {
 protected:
  // Runs `fn` on a connection from the pool and hands back its result, so a test can compare it
  // directly with true or false.
  template <class F>
  auto on(F&& fn) {
    return t_.pool().Read(std::forward<F>(fn));
  }
  db::TempDB t_;
  // 2025-01-02 03:04:05 UTC. t2_ is an hour later, which is the 04:04:05 expected in the
  // replacement test.
  const Instant t1_ = Instant(std::chrono::seconds(1'735'787'045));
  const Instant t2_ = t1_ + std::chrono::hours(1);
};

TEST_F(SettingsTest, AMissingKeyKeepsTheDefault) {
  std::int64_t width = 80;
  std::string footer = "Thank you!";
  ordered_json caps = {{"cashier", 0}};
  // False here means a successful read that found no key; an error result would not equal it.
  EXPECT_EQ(on([&](db::Conn& c) { return Get(c, "receipt_width", width); }), false);
  EXPECT_EQ(on([&](db::Conn& c) { return Get(c, "receipt_footer", footer); }), false);
  EXPECT_EQ(on([&](db::Conn& c) { return Get(c, "discount_caps", caps); }), false);
  EXPECT_EQ(width, 80);
  EXPECT_EQ(footer, "Thank you!");
  EXPECT_EQ(caps, (ordered_json{{"cashier", 0}}));
}

TEST_F(SettingsTest, SetThenGetGivesBackTheValue) {
  // The null inside the object is part of the value and must come back; only a null at the top
  // level is treated specially by Get.
  const ordered_json printer = {{"kind", "network"}, {"address", "10.0.0.9"}, {"width", nullptr}};
  ASSERT_TRUE(on([&](db::Conn& c) -> Result<void> {
    TRY(Set(c, "printer", printer, t1_));
    TRY(Set(c, "receipt_width", 58, t1_));
    TRY(Set(c, "shop_name", "Ama's Shop", t1_));
    return {};
  }));
  ordered_json got;
  std::int64_t width = 0;
  std::string name;
  EXPECT_EQ(on([&](db::Conn& c) { return Get(c, "printer", got); }), true);
  EXPECT_EQ(got, printer);
  EXPECT_EQ(got.begin().key(), "kind") << "the stored order is kept";
  EXPECT_EQ(on([&](db::Conn& c) { return Get(c, "receipt_width", width); }), true);
  EXPECT_EQ(width, 58);
  EXPECT_EQ(on([&](db::Conn& c) { return Get(c, "shop_name", name); }), true);
  EXPECT_EQ(name, "Ama's Shop");
}

TEST_F(SettingsTest, ASecondSetReplacesValueAndTimeInOneRow) {
  ASSERT_TRUE(on([&](db::Conn& c) -> Result<void> {
    TRY(Set(c, "cashup_variance_threshold_pesewas", 500, t1_));
    TRY(Set(c, "cashup_variance_threshold_pesewas", 800, t2_));
    return {};
  }));
  auto rows = on([](db::Conn& c) { return c.Query("SELECT value_json, updated_at FROM setting"); });
  ASSERT_TRUE(rows);
  // One row shows that the second Set updated the first one's row through the key conflict.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Text(0), "800");
  EXPECT_EQ((*rows)[0].Text(1), "2025-01-02T04:04:05.000000Z");
}

TEST_F(SettingsTest, AValueOfAnotherShapeIsFoundButAnError) {
  ASSERT_TRUE(on([&](db::Conn& c) -> Result<void> {
    TRY(Set(c, "receipt_width", "wide", t1_));
    TRY(Set(c, "receipt_footer", 12, t1_));
    // Inserted directly because Set writes only what dump() produces, never a broken "{". 'huge'
    // is 2^63, one more than an int64 can hold.
    TRY(
        c.Exec("INSERT INTO setting VALUES ('float', '80.5', 't'), ('huge', '9223372036854775808', 't'), "
               "('broken', '{', 't')"));
    return {};
  }));
  std::int64_t n = 7;
  std::string s = "kept";
  ordered_json j;
  // Four ways to fail: a text, a fraction, a number out of range and text that does not parse. `n`
  // must still be 7 after each.
  for (const char* key : {"receipt_width", "float", "huge", "broken"}) {
    EXPECT_FALSE(on([&](db::Conn& c) { return Get(c, key, n); })) << key;
    EXPECT_EQ(n, 7) << key;
  }
  EXPECT_FALSE(on([&](db::Conn& c) { return Get(c, "receipt_footer", s); }));
  EXPECT_EQ(s, "kept");
  EXPECT_FALSE(on([&](db::Conn& c) { return Get(c, "broken", j); }));
}

TEST_F(SettingsTest, JSONNullIsStoredAsTextAndLeavesPlainDestinations) {
  // nullptr becomes a JSON null, stored as the four letters "null" and not as an SQL NULL.
  ASSERT_TRUE(on([&](db::Conn& c) { return Set(c, "backup_recovery_key_confirmed_for", nullptr, t1_); }));
  auto raw = on([](db::Conn& c) { return c.QueryRow("SELECT value_json FROM setting"); });
  // The first test is for a query that worked, the second for a row that was found.
  ASSERT_TRUE(raw && *raw);
  EXPECT_EQ((*raw)->OptText(0), "null");
  std::string s = "kept";
  ordered_json j = 1;
  EXPECT_EQ(on([&](db::Conn& c) { return Get(c, "backup_recovery_key_confirmed_for", s); }), true);
  EXPECT_EQ(s, "kept");
  EXPECT_EQ(on([&](db::Conn& c) { return Get(c, "backup_recovery_key_confirmed_for", j); }), true);
  // A JSON destination can hold null, so the earlier 1 is replaced.
  EXPECT_TRUE(j.is_null());
}

TEST_F(SettingsTest, NothingIsWrittenForABadValueOrARolledBackChange) {
  // "\xc3" starts a two-byte UTF-8 character and ends there, so dump() throws and Set fails before
  // its INSERT.
  EXPECT_FALSE(on([&](db::Conn& c) { return Set(c, "shop_name", std::string("\xc3"), t1_); }));
  // Set succeeds inside the transaction; the error returned after it makes WithTx roll the row
  // back.
  auto rolled = db::WithTx(t_.pool(), [&](db::Conn& tx) -> Result<void> {
    TRY(Set(tx, "shop_name", "Ama", t1_));
    return Fail("later step failed");
  });
  ASSERT_FALSE(rolled);
  auto n = on([](db::Conn& c) { return c.QueryRow("SELECT count(*) FROM setting"); });
  ASSERT_TRUE(n && *n);
  // Zero rows covers both halves of the test.
  EXPECT_EQ((*n)->Int(0), 0);
}

}  // namespace
}  // namespace tavro::settings
