// Test fixture: a migrated database, a frozen clock, the customer service,
// and sales, collections and pay-backs written straight into the tables
// (sale creation and collections are not what these tests test).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "apperr/testing.hpp"
#include "base/clock.hpp"
#include "cashup/date.hpp"
#include "customers/allocate.hpp"
#include "customers/customers.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "testkit/shop_db.hpp"

namespace tavro::customers::testing {

using testkit::T0;

struct SaleSpec {
  std::int64_t credit = 0;  // 0: no credit payment
  std::int64_t cash = 0;
  int days_ago = 0;
  std::string status = "completed";
  std::string receipt_no = {};  // "" for a fresh one
  Instant created_at{};         // {} for the clock's now
};

class CustomersDB : public testkit::ShopDB {
 public:
  CustomersDB() : svc_{pool(), clock()} {
    owner = UserRow("Owner", users::Role::Owner);
    manager = UserRow("Manager", users::Role::Manager);
    cashier = UserRow("Cashier", users::Role::Cashier);
  }

  const Service& svc() const { return svc_; }

  std::string Customer(const std::string& name, bool active = true, std::string phone = "") {
    const std::string cid = id::New();
    Exec("INSERT INTO customer (id, name, phone, active, created_at) VALUES (?, ?, ?, ?, ?)",
         {cid, name, phone, active, Now()});
    return cid;
  }

  // A sale of the customer ("" for none) with a credit part and a cash part,
  // written straight into the tables: a sale rung up at the till would take
  // the day's next receipt number, which the collections these tests check
  // share, and would be stamped with its business day's time, where these
  // tests order sales by the times they give.
  std::string Sale(const std::string& customer_id, const SaleSpec& s) {
    const std::string sid = id::New();
    const std::string receipt = s.receipt_no.empty() ? "R-" + std::to_string(++receipts_) : s.receipt_no;
    const std::string at = s.created_at == Instant{} ? Now() : db::FormatTime(s.created_at);
    const std::int64_t total = s.credit + s.cash;
    Exec(
        "INSERT INTO sale (id, receipt_no, business_date, cashier_id, subtotal_pesewas, "
        "line_discount_pesewas, "
        "cart_discount_pesewas, total_pesewas, tendered_pesewas, change_pesewas, status, created_at, "
        "customer_id) "
        "VALUES (?, ?, ?, ?, ?, 0, 0, ?, ?, 0, ?, ?, ?)",
        {sid, receipt, Date(-s.days_ago), cashier.id, total, total, total, s.status, at,
         db::NullString(customer_id)});
    if (s.credit > 0)
      Exec(
          "INSERT INTO payment (id, sale_id, method, amount_pesewas, created_at, business_date) "
          "VALUES (?, ?, 'credit', ?, ?, ?)",
          {id::New(), sid, s.credit, at, Date(-s.days_ago)});
    if (s.cash > 0)
      Exec(
          "INSERT INTO payment (id, sale_id, method, amount_pesewas, created_at, business_date) "
          "VALUES (?, ?, 'cash', ?, ?, ?)",
          {id::New(), sid, s.cash, at, Date(-s.days_ago)});
    return sid;
  }
  std::string CreditSale(const std::string& customer_id, std::int64_t credit, int days_ago = 0) {
    return Sale(customer_id, {.credit = credit, .days_ago = days_ago});
  }
  void VoidSale(const std::string& sale_id) {
    Exec("UPDATE sale SET status = 'voided', voided_at = ?, void_reason = 'wrong item' WHERE id = ?",
         {Now(), sale_id});
  }

  // A collection, not yet allocated.
  std::string Collection(const std::string& customer_id, std::int64_t amount, std::string method = "cash",
                         std::string momo_ref = "") {
    const std::string pid = id::New();
    Exec(
        "INSERT INTO payment (id, customer_id, method, amount_pesewas, momo_ref, created_at, created_by, "
        "business_date, receipt_no) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {pid, customer_id, method, amount, db::NullString(momo_ref), Now(), cashier.id, Today(),
         "C-" + std::to_string(++receipts_)});
    return pid;
  }
  void VoidCollection(const std::string& payment_id) {
    Exec("UPDATE payment SET voided_at = ?, void_reason = 'bounced' WHERE id = ?", {Now(), payment_id});
  }
  std::string PayBack(const std::string& customer_id, std::int64_t amount) {
    const std::string rid = id::New();
    Exec(
        "INSERT INTO customer_refund (id, customer_id, method, amount_pesewas, business_date, created_at, "
        "created_by) VALUES (?, ?, 'momo', ?, ?, ?, ?)",
        {rid, customer_id, amount, Today(), Now(), owner.id});
    return rid;
  }

  Result<void> Apply(const std::string& customer_id) {
    return db::WithTx(
        pool(), [&](db::Conn& tx) { return ApplyUnallocatedTx(tx, owner.id, customer_id, clock().Now()); });
  }
  // Active allocated amount from the collection to the sale.
  std::int64_t Allocated(const std::string& payment_id, const std::string& sale_id) {
    return Int(
        "SELECT COALESCE(SUM(amount_pesewas), 0) FROM payment_allocation "
        "WHERE payment_id = ? AND sale_id = ? AND reversed_at IS NULL",
        {payment_id, sale_id});
  }
  Result<std::int64_t> Balance(const std::string& customer_id) {
    return pool().Read([&](db::Conn& c) { return BalanceTx(c, customer_id); });
  }

  users::User owner, manager, cashier;

 private:
  Service svc_;
  int receipts_ = 0;
};

using apperr::testing::CodeOf;
using apperr::testing::MessageOf;

}  // namespace tavro::customers::testing
