/*
 * Runs the receipt number generator against a temporary database, checking the sequence per date,
 * rollback, growth past four digits and refused dates. Most calls go through Next, which gives
 * each number its own transaction; the tests for failures open theirs directly to inspect the
 * error.
 */
#include "receiptno/receiptno.hpp"

#include <gtest/gtest.h>

#include "apperr/apperr.hpp"
#include "db/testing.hpp"
#include "db/tx.hpp"
#include "testkit/result.hpp"

namespace tavro::receiptno {
namespace {

class ReceiptNoTest : public ::testing::Test {
 protected:
  // A failure is reported here and then yields "", so the caller's comparison fails too instead of
  // reading an absent value.
  std::string Next(const char* date) {
    auto r = db::WithTx(t_.pool(), [&](db::Conn& tx) { return NextTx(tx, date); });
    EXPECT_THAT(r, testkit::IsOk());
    return r ? *r : "";
  }
  // -1 stands for a failed query, so it cannot pass for an empty table.
  std::int64_t Counters() {
    auto r = t_.pool().Read([](db::Conn& c) { return c.QueryRow("SELECT count(*) FROM receipt_counter"); });
    return r && *r ? (*r)->Int(0) : -1;
  }
  db::TempDB t_;
};

TEST_F(ReceiptNoTest, OneSequencePerBusinessDate) {
  EXPECT_EQ(Next("2026-03-05"), "260305-0001");  // a sale
  EXPECT_EQ(Next("2026-03-05"), "260305-0002");  // a collection
  EXPECT_EQ(Next("2026-03-05"), "260305-0003");  // the next sale
  EXPECT_EQ(Next("2026-03-06"), "260306-0001");
  EXPECT_EQ(Next("2009-11-30"), "091130-0001");
}

TEST_F(ReceiptNoTest, ARefusedPostingGivesItsNumberBack) {
  EXPECT_EQ(Next("2026-03-05"), "260305-0001");
  const apperr::Error refused = apperr::Conflict("insufficient_stock", "Not enough stock.");
  auto r = db::WithTx(t_.pool(), [&](db::Conn& tx) -> Result<void> {
    // The number is really taken before the refusal, so seeing 0002 again afterwards proves that
    // the rollback undid the increment.
    auto no = TRY(NextTx(tx, "2026-03-05"));
    EXPECT_EQ(no, "260305-0002");
    return Fail(refused);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(Next("2026-03-05"), "260305-0002");
}

TEST_F(ReceiptNoTest, PastTenThousandTheNumberGrows) {
  // Starting at 9999 makes the next number the first with five digits.
  auto seeded = t_.pool().Read(
      [](db::Conn& c) { return c.Exec("INSERT INTO receipt_counter VALUES ('2026-03-05', 9999)"); });
  ASSERT_TRUE(seeded);
  EXPECT_EQ(Next("2026-03-05"), "260305-10000");
}

TEST_F(ReceiptNoTest, ADateThatIsNotADayTakesNoNumber) {
  // An impossible day, a month without its leading zero, and empty text.
  for (const char* bad : {"2026-02-30", "2026-3-05", ""}) {
    auto r = db::WithTx(t_.pool(), [&](db::Conn& tx) { return NextTx(tx, bad); });
    ASSERT_FALSE(r) << bad;
    // rfind from position 0 matches only at the start, so the reason after the prefix may vary.
    EXPECT_EQ(r.error().Text().rfind(std::string("receipt number: bad business date \"") + bad + "\": ", 0),
              0u)
        << r.error().Text();
  }
  auto r = db::WithTx(t_.pool(), [&](db::Conn& tx) { return NextTx(tx, "2026-02-30"); });
  EXPECT_EQ(r.error().Text(), "receipt number: bad business date \"2026-02-30\": day out of range");
  EXPECT_EQ(Counters(), 0);
}

}  // namespace
}  // namespace tavro::receiptno
