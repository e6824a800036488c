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

#include "apperr/testing.hpp"
#include "base/clock.hpp"
#include "cashup/date.hpp"
#include "cashup/service.hpp"
#include "db/time.hpp"
#include "id/id.hpp"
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
  }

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

  Service svc;
  users::User owner, manager, cashier;
};

}  // namespace tavro::cashup::testing
