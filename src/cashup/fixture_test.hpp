// For this package's tests: a migrated database, a frozen clock, staff of
// each role, the cash-up service, and money postings of every kind written
// straight into their tables (the operations that post them are not what
// these tests test).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apperr/apperr.hpp"
#include "base/clock.hpp"
#include "cashup/date.hpp"
#include "cashup/service.hpp"
#include "db/testing.hpp"
#include "db/time.hpp"
#include "id/id.hpp"

namespace tavro::cashup::testing {

// Noon UTC, so the local date is the UTC date in every zone within twelve
// hours of it.
inline Instant T0() {
  return std::chrono::sys_days(std::chrono::year(2026) / 3 / 5) + std::chrono::hours(12);
}

// "code" of the application error in `r`, the text of another failure, or
// "ok".
template <class T>
std::string CodeOf(const Result<T>& r) {
  if (r) return "ok";
  const auto app = apperr::As(r.error());
  return app ? app->code : "plain: " + r.error().Text();
}
template <class T>
std::string MessageOf(const Result<T>& r) {
  if (r) return "ok";
  const auto app = apperr::As(r.error());
  return app ? app->message : r.error().Text();
}

class Shop {
 public:
  Shop() : clock_(T0()), svc{db_.pool(), clock_} {
    owner = Staff("Ama", users::Role::Owner);
    manager = Staff("Kwame", users::Role::Manager);
    cashier = Staff("Kofi", users::Role::Cashier);
    Exec("INSERT INTO customer (id, name, created_at) VALUES ('cust', 'Esi', ?)", {Now()});
    Exec("INSERT INTO supplier (id, name, created_at) VALUES ('supp', 'Mills', ?)", {Now()});
  }

  db::Pool& pool() { return db_.pool(); }
  FakeClock& clock() { return clock_; }

  void Exec(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    auto r = pool().Read([&](db::Conn& c) { return c.Exec(sql, std::span(args.begin(), args.size())); });
    ASSERT_TRUE(r.has_value()) << r.error().Text() << "\n" << sql;
  }
  std::int64_t Int(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    auto row =
        pool().Read([&](db::Conn& c) { return c.QueryRow(sql, std::span(args.begin(), args.size())); });
    EXPECT_TRUE(row.has_value() && row->has_value()) << sql;
    return row && *row ? (*row)->Int(0) : -1;
  }
  std::string Text(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    auto row =
        pool().Read([&](db::Conn& c) { return c.QueryRow(sql, std::span(args.begin(), args.size())); });
    EXPECT_TRUE(row.has_value() && row->has_value()) << sql;
    return row && *row ? (*row)->Text(0) : "";
  }

  users::User Staff(const std::string& name, users::Role role) {
    users::User u{id::New(), name, role, true, T0()};
    Exec("INSERT INTO user (id, name, role, pin_hash, created_at) VALUES (?, ?, ?, 'x', ?)",
         {u.id, name, users::RoleText(role), Now()});
    return u;
  }

  // The business date `days` after today (before it when negative).
  std::string Day(int days) const {
    const auto today = std::chrono::sys_days(*ParseDate(LocalDate(clock_.Now())));
    return FormatDate(std::chrono::year_month_day(today + std::chrono::days(days)));
  }
  std::string Today() const { return Day(0); }
  std::string Now() const { return db::FormatTime(clock_.Now()); }

  // A sale of `date` with its payments ({method, amount}); gives its id.
  std::string Sale(const std::string& date, std::vector<std::pair<std::string, std::int64_t>> payments) {
    const std::string sid = id::New();
    std::int64_t total = 0;
    for (const auto& p : payments) total += p.second;
    Exec(
        "INSERT INTO sale (id, receipt_no, business_date, cashier_id, subtotal_pesewas, "
        "line_discount_pesewas, "
        "cart_discount_pesewas, total_pesewas, tendered_pesewas, change_pesewas, created_at) "
        "VALUES (?, ?, ?, ?, ?, 0, 0, ?, ?, 0, ?)",
        {sid, sid, date, cashier.id, total, total, total, Now()});
    for (const auto& [method, amount] : payments)
      Exec(
          "INSERT INTO payment (id, sale_id, method, amount_pesewas, business_date, created_at) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          {id::New(), sid, method, amount, date, Now()});
    return sid;
  }
  // The refund of a sale voided on `date`.
  void Refund(const std::string& sale_id, const std::string& method, std::int64_t amount,
              const std::string& date) {
    Exec("UPDATE sale SET status = 'voided', voided_at = ?, void_reason = 'wrong item' WHERE id = ?",
         {Now(), sale_id});
    Exec(
        "INSERT INTO refund (id, sale_id, method, amount_pesewas, business_date, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {id::New(), sale_id, method, amount, date, Now()});
  }
  // A customer collection of `date`, voided on `void_date` when given.
  void Collection(const std::string& method, std::int64_t amount, const std::string& date,
                  const std::optional<std::string>& void_date = std::nullopt) {
    Exec(
        "INSERT INTO payment (id, customer_id, method, amount_pesewas, business_date, receipt_no, "
        "created_at, "
        "voided_at, void_business_date) VALUES (?, 'cust', ?, ?, ?, ?, ?, ?, ?)",
        {id::New(), method, amount, date, id::New(), Now(), void_date ? db::Arg(Now()) : db::Arg(nullptr),
         db::NullString(void_date.value_or(""))});
  }
  void SupplierPayment(const std::string& method, std::int64_t amount, const std::string& date,
                       const std::optional<std::string>& void_date = std::nullopt) {
    Exec(
        "INSERT INTO supplier_payment (id, supplier_id, method, amount_pesewas, business_date, created_at, "
        "voided_at, void_business_date) VALUES (?, 'supp', ?, ?, ?, ?, ?, ?)",
        {id::New(), method, amount, date, Now(), void_date ? db::Arg(Now()) : db::Arg(nullptr),
         db::NullString(void_date.value_or(""))});
  }
  void Expense(const std::string& method, std::int64_t amount, const std::string& date,
               const std::optional<std::string>& void_date = std::nullopt) {
    Exec(
        "INSERT INTO expense (id, category_id, method, amount_pesewas, expense_date, created_at, voided_at, "
        "void_business_date) VALUES (?, 'expcat-1', ?, ?, ?, ?, ?, ?)",
        {id::New(), method, amount, date, Now(), void_date ? db::Arg(Now()) : db::Arg(nullptr),
         db::NullString(void_date.value_or(""))});
  }
  void Drawing(const std::string& method, std::int64_t amount, const std::string& date,
               const std::optional<std::string>& void_date = std::nullopt) {
    Exec(
        "INSERT INTO drawing (id, method, amount_pesewas, drawing_date, created_at, voided_at, "
        "void_business_date) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {id::New(), method, amount, date, Now(), void_date ? db::Arg(Now()) : db::Arg(nullptr),
         db::NullString(void_date.value_or(""))});
  }
  void PayBack(const std::string& method, std::int64_t amount, const std::string& date) {
    Exec(
        "INSERT INTO customer_refund (id, customer_id, method, amount_pesewas, business_date, created_at) "
        "VALUES (?, 'cust', ?, ?, ?, ?)",
        {id::New(), method, amount, date, Now()});
  }

  Result<ExpectedMoney> Expected(const std::string& date) {
    return pool().Read([&](db::Conn& c) { return ExpectedTx(c, date); });
  }

 private:
  db::TempDB db_;
  FakeClock clock_;

 public:
  Service svc;
  users::User owner, manager, cashier;
};

}  // namespace tavro::cashup::testing
