// For this package's tests: a migrated database, a frozen clock, staff of
// each role, the cash-up service, sales rung up at the till, and the other
// money postings written straight into their tables (the operations that
// post them are not what these tests test).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apperr/testing.hpp"
#include "base/clock.hpp"
#include "cashup/date.hpp"
#include "cashup/service.hpp"
#include "db/time.hpp"
#include "id/id.hpp"
#include "testkit/seed.hpp"
#include "testkit/shop_db.hpp"

namespace tavro::cashup::testing {

using apperr::testing::CodeOf;
using apperr::testing::MessageOf;

using testkit::T0;

class Shop : public testkit::ShopDB {
 public:
  Shop() : svc{pool(), clock()} {
    owner = UserRow("Ama", users::Role::Owner);
    manager = UserRow("Kwame", users::Role::Manager);
    cashier = UserRow("Kofi", users::Role::Cashier);
    Exec("INSERT INTO customer (id, name, created_at) VALUES ('cust', 'Esi', ?)", {Now()});
    Exec("INSERT INTO supplier (id, name, created_at) VALUES ('supp', 'Mills', ?)", {Now()});
    item_ = seed_.MakeItem(owner, "Pieces");
  }

  // A sale of `date` with its payments ({method, amount}), rung up at the
  // till by the cashier at this time of that day (credit on the customer
  // Esi); gives its id.
  std::string Sale(const std::string& date,
                   const std::vector<std::pair<std::string, std::int64_t>>& payments) {
    std::vector<sales::NewPayment> paid;
    bool credit = false;
    for (const auto& [method, amount] : payments) {
      paid.push_back({.method = method, .amount_pesewas = amount, .momo_ref = ""});
      credit = credit || method == "credit";
    }
    const auto day = ParseDate(date);
    EXPECT_TRUE(day) << date;
    if (!day) return "";
    const Instant now = clock().Now();
    clock().Set(now + (std::chrono::sys_days(*day) - cashup::Today(now)));
    std::string sid = seed_.Sale(cashier, item_, paid, credit ? "cust" : "");
    clock().Set(now);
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

  Service svc;
  users::User owner, manager, cashier;

 private:
  testkit::Seeder seed_{pool(), clock()};
  testkit::Item item_;
};

}  // namespace tavro::cashup::testing
