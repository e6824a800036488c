// For tests: a migrated database in a temporary folder, a frozen clock, and
// the rows most tests need written straight into their tables (staff, a
// closed day), plus one-line queries for what a test checks afterwards.
//
//   class SalesDB : public testkit::ShopDB { ... };  // adds its services
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/clock.hpp"
#include "cashup/date.hpp"
#include "db/testing.hpp"
#include "db/time.hpp"
#include "id/id.hpp"
#include "users/user.hpp"

namespace tavro::testkit {

// Noon UTC, so the local date is the UTC date in every zone within twelve
// hours of it.
inline Instant T0() {
  return std::chrono::sys_days(std::chrono::year(2026) / 3 / 5) + std::chrono::hours(12);
}

class ShopDB {
 public:
  explicit ShopDB(Instant start = T0()) : clock_(start) {}

  db::Pool& pool() { return db_.pool(); }
  FakeClock& clock() { return clock_; }
  const db::TempDB& db() const { return db_; }

  void Exec(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    auto lease = db_.pool().Borrow();
    ASSERT_TRUE(lease.has_value());
    auto r = (*lease)->Exec(sql, args);
    ASSERT_TRUE(r.has_value()) << r.error().Text() << "\n" << sql;
  }
  // The first column of the first row, -1 (and a failure) when there is none.
  std::int64_t Int(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    auto lease = db_.pool().Borrow();
    auto row = (*lease)->QueryRow(sql, args);
    EXPECT_TRUE(row.has_value() && row->has_value()) << sql;
    return row && *row ? (*row)->Int(0) : -1;
  }
  // The first column of the first row as text, "" (and a failure) when there
  // is none.
  std::string Text(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    auto lease = db_.pool().Borrow();
    auto row = (*lease)->QueryRow(sql, args);
    EXPECT_TRUE(row.has_value() && row->has_value()) << sql;
    return row && *row ? (*row)->Text(0) : "";
  }
  std::int64_t Audits(std::string_view action) {
    return Int("SELECT COUNT(*) FROM audit_log WHERE action = ?", {action});
  }

  // A member of staff, active, created at T0().
  users::User UserRow(const std::string& name, users::Role role) {
    users::User u{id::New(), name, role, true, T0()};
    Exec("INSERT INTO user (id, name, role, pin_hash, created_at) VALUES (?, ?, ?, 'x', ?)",
         {u.id, name, users::RoleText(role), db::FormatTime(T0())});
    return u;
  }

  std::string Now() const { return db::FormatTime(clock_.Now()); }
  std::string Today() const { return cashup::LocalDate(clock_.Now()); }
  // The business date `days` from today (negative: earlier).
  std::string Date(int days) const {
    return cashup::FormatDate(
        std::chrono::year_month_day(cashup::Today(clock_.Now()) + std::chrono::days(days)));
  }
  // Marks the day closed, as a finished cash-up leaves it.
  void CloseDay(const std::string& date) {
    Exec(
        "INSERT INTO cash_up (id, business_date, status, closed_at, created_at) VALUES (?, ?, 'closed', ?, "
        "?) "
        "ON CONFLICT (business_date) DO UPDATE SET status = 'closed', closed_at = excluded.closed_at",
        {id::New(), date, Now(), Now()});
  }
  void ReopenDay(const std::string& date) {
    Exec("UPDATE cash_up SET status = 'open' WHERE business_date = ?", {date});
  }

 private:
  db::TempDB db_;
  FakeClock clock_;
};

}  // namespace tavro::testkit
