/*
 * Tests the closed-day lock against a temporary database. The fixture writes cash_up rows directly
 * and runs the check in a transaction, so the lock is tested without the service that closes days.
 */
#include "cashup/lock.hpp"

#include <gtest/gtest.h>

#include "apperr/apperr.hpp"
#include "db/testing.hpp"
#include "db/tx.hpp"
#include "testkit/result.hpp"

namespace tavro::cashup {
namespace {

class ClosedDayLock : public ::testing::Test {
 protected:
  // Derives the id from the date, so a test can add several days without a clash of ids.
  void Day(const char* date, const char* status) {
    auto r = t_.pool().Read([&](db::Conn& c) {
      return c.Exec("INSERT INTO cash_up (id, business_date, status, created_at) VALUES (?, ?, ?, 't')",
                    {std::string("cu-") + date, date, status});
    });
    ASSERT_THAT(r, testkit::IsOk());
  }
  Result<void> Ensure(const char* date) {
    return db::WithTx(t_.pool(), [&](db::Conn& tx) { return EnsureOpenTx(tx, date); });
  }
  db::TempDB t_;
};

TEST_F(ClosedDayLock, OnlyAClosedDayRefuses) {
  Day("2025-03-04", "closed");
  Day("2025-03-06", "open");  // closed, then reopened
  EXPECT_TRUE(Ensure("2025-03-05")) << "no cash-up yet";
  EXPECT_TRUE(Ensure("2025-03-06")) << "reopened";
  EXPECT_FALSE(Ensure("2025-03-04"));
}

// The last case shows that a date which cannot be parsed is put into the message as it stands.
TEST_F(ClosedDayLock, TheRefusalNamesTheDay) {
  struct Case {
    const char* date;
    const char* message;
  };
  for (const Case& c : {Case{"2025-03-05", "5 Mar 2025's cash-up is closed. Ask the owner to reopen it."},
                        Case{"2025-12-25", "25 Dec 2025's cash-up is closed. Ask the owner to reopen it."},
                        Case{"someday", "someday's cash-up is closed. Ask the owner to reopen it."}}) {
    Day(c.date, "closed");
    auto r = Ensure(c.date);
    ASSERT_FALSE(r) << c.date;
    // The refusal has to be an application error, since its kind, code and message are compared
    // below.
    auto app = apperr::As(r.error());
    ASSERT_TRUE(app) << r.error().Text();
    EXPECT_EQ(app->kind, apperr::Kind::Conflict);
    EXPECT_EQ(app->code, "day_closed");
    EXPECT_EQ(app->message, c.message);
    EXPECT_FALSE(app->details);
  }
}

TEST_F(ClosedDayLock, AFailedReadIsWrapped) {
  auto r = t_.pool().Read([](db::Conn& c) -> Result<void> {
    // With the table renamed, the status query itself fails, which is different from finding no
    // row.
    TRY(c.Exec("ALTER TABLE cash_up RENAME TO cash_up_gone"));
    return EnsureOpenTx(c, "2025-03-05");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("check cash-up: ", 0), 0u) << r.error().Text();
  // A database failure must not pass for a refusal such as day_closed.
  EXPECT_FALSE(apperr::As(r.error()));
}

}  // namespace
}  // namespace tavro::cashup
