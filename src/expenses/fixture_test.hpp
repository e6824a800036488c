// Test fixture: a migrated database, a frozen clock, the expenses service
// and three staff members, with the day's cash-up closed straight in its
// table (closing a day is not what these tests test).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "apperr/apperr.hpp"
#include "base/clock.hpp"
#include "cashup/date.hpp"
#include "db/testing.hpp"
#include "db/time.hpp"
#include "expenses/expenses.hpp"
#include "id/id.hpp"
#include "idem/idem.hpp"

namespace tavro::expenses::testing {

// Noon UTC, so the local date is the UTC date in every zone within twelve
// hours of it.
inline Instant T0() {
  return std::chrono::sys_days(std::chrono::year(2026) / 3 / 5) + std::chrono::hours(12);
}

class ExpensesDB {
 public:
  ExpensesDB() : clock_(T0()), svc_{db_.pool(), clock_} {
    owner = UserRow("Ama", users::Role::Owner);
    manager = UserRow("Esi", users::Role::Manager);
    cashier = UserRow("Kofi", users::Role::Cashier);
  }

  db::Pool& pool() { return db_.pool(); }
  FakeClock& clock() { return clock_; }
  const Service& svc() const { return svc_; }

  void Exec(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    auto lease = db_.pool().Borrow();
    ASSERT_TRUE(lease.has_value());
    auto r = (*lease)->Exec(sql, args);
    ASSERT_TRUE(r.has_value()) << r.error().Text() << "\n" << sql;
  }
  std::int64_t Int(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    auto lease = db_.pool().Borrow();
    auto row = (*lease)->QueryRow(sql, args);
    EXPECT_TRUE(row.has_value() && row->has_value()) << sql;
    return row && *row ? (*row)->Int(0) : -1;
  }
  std::int64_t Audits(std::string_view action) {
    return Int("SELECT COUNT(*) FROM audit_log WHERE action = ?", {action});
  }

  users::User UserRow(const std::string& name, users::Role role) {
    users::User u{id::New(), name, role, true, T0()};
    Exec("INSERT INTO user (id, name, role, pin_hash, created_at) VALUES (?, ?, ?, 'x', ?)",
         {u.id, name, users::RoleText(role), db::FormatTime(T0())});
    return u;
  }

  // The business date `days` from today (negative: earlier).
  std::string Date(int days) {
    const auto today = std::chrono::sys_days(*cashup::ParseDate(cashup::LocalDate(clock_.Now())));
    return cashup::FormatDate(std::chrono::year_month_day(today + std::chrono::days(days)));
  }
  void CloseDay(const std::string& date) {
    Exec(
        "INSERT INTO cash_up (id, business_date, status, created_at) VALUES (?, ?, 'closed', ?) "
        "ON CONFLICT (business_date) DO UPDATE SET status = 'closed'",
        {id::New(), date, db::FormatTime(clock_.Now())});
  }
  void ReopenDay(const std::string& date) {
    Exec("UPDATE cash_up SET status = 'open' WHERE business_date = ?", {date});
  }

  // A fresh valid request key.
  std::string Key() { return "key-" + std::to_string(++keys_) + "-abcdefgh"; }

  // An expense of `amount` on the date ("" for today), recorded by `by`.
  Result<Created<Expense>> Record(const users::User& by, std::int64_t amount, std::string date = "",
                                  std::string method = "cash") {
    NewExpense in{
        .category_id = "expcat-1", .method = method, .expense_date = date, .amount_pesewas = amount};
    return svc_.CreateExpense(Key(), idem::Hash("test", {std::to_string(++keys_)}), by, in);
  }
  Result<Created<Drawing>> Draw(std::int64_t amount, std::string date = "") {
    NewDrawing in{.method = "cash", .drawing_date = date, .amount_pesewas = amount};
    return svc_.CreateDrawing(Key(), idem::Hash("test", {std::to_string(++keys_)}), owner, in);
  }

  users::User owner, manager, cashier;

 private:
  db::TempDB db_;
  FakeClock clock_;
  Service svc_;
  int keys_ = 0;
};

// The application error code of a failed result, "" on success.
template <class T>
std::string CodeOf(const Result<T>& r) {
  if (r) return "";
  const apperr::Error* app = r.error().App();
  return app ? app->code : "(plain) " + r.error().Text();
}
template <class T>
std::string MessageOf(const Result<T>& r) {
  if (r) return "";
  const apperr::Error* app = r.error().App();
  return app ? app->message : r.error().Text();
}

}  // namespace tavro::expenses::testing
