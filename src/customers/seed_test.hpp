// Test fixture: a migrated database, a frozen clock, the customer service,
// and sales, collections and pay-backs written straight into the tables
// (sale creation and collections are not what these tests test).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "apperr/apperr.hpp"
#include "base/clock.hpp"
#include "cashup/date.hpp"
#include "customers/allocate.hpp"
#include "customers/customers.hpp"
#include "db/testing.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"

namespace tavro::customers::testing {

// Noon UTC, so the local date is the UTC date in every zone within twelve
// hours of it.
inline Instant T0() {
  return std::chrono::sys_days(std::chrono::year(2026) / 3 / 5) + std::chrono::hours(12);
}

// One sale and its payments. The total is credit plus cash, so {.credit = 700, .cash = 300} makes
// a sale of 1000 with two payment rows; with both left at 0 the sale has no payments.
struct SaleSpec {
  std::int64_t credit = 0;  // 0: no credit payment
  std::int64_t cash = 0;
  int days_ago = 0;
  std::string status = "completed";
  std::string receipt_no = {};  // "" for a fresh one
  Instant created_at{};         // {} for the clock's now
};

class CustomersDB {
 public:
  // The body can already call UserRow because every member, the private ones included, is built
  // before it runs.
  CustomersDB() : clock_(T0()), svc_{db_.pool(), clock_} {
    owner = UserRow("Owner", users::Role::Owner);
    manager = UserRow("Manager", users::Role::Manager);
    cashier = UserRow("Cashier", users::Role::Cashier);
  }

  db::Pool& pool() { return db_.pool(); }
  FakeClock& clock() { return clock_; }
  const Service& svc() const { return svc_; }

  // ASSERT returns only from Exec itself. After a failed statement the test is marked failed, but
  // the calling helper goes on and still returns its id.
  void Exec(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    auto lease = db_.pool().Borrow();
    ASSERT_TRUE(lease.has_value());
    auto r = (*lease)->Exec(sql, args);
    ASSERT_TRUE(r.has_value()) << r.error().Text() << "\n" << sql;
  }
  // Reads column 0 of the first row. A failed query or no row fails the test and gives -1, so it
  // is not mistaken for a real count of 0.
  std::int64_t Int(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    auto lease = db_.pool().Borrow();
    auto row = (*lease)->QueryRow(sql, args);
    EXPECT_TRUE(row.has_value() && row->has_value()) << sql;
    return row && *row ? (*row)->Int(0) : -1;
  }

  users::User UserRow(const std::string& name, users::Role role) {
    users::User u{id::New(), name, role, true, T0()};
    Exec("INSERT INTO user (id, name, role, pin_hash, created_at) VALUES (?, ?, ?, 'x', ?)",
         {u.id, name, users::RoleText(role), db::FormatTime(T0())});
    return u;
  }

  // Counts back in calendar days from the clock's local date, so month ends come out right: with
  // the clock at T0, 5 days ago is 28 February 2026.
  std::string Date(int days_ago) {
    const auto today = std::chrono::sys_days(*cashup::ParseDate(cashup::LocalDate(clock_.Now())));
    return cashup::FormatDate(std::chrono::year_month_day(today - std::chrono::days(days_ago)));
  }
  std::string Now() { return db::FormatTime(clock_.Now()); }

  // The creation time is the clock's, so customers made without moving the clock share it. An
  // empty phone is stored as "" and not as NULL.
  std::string Customer(const std::string& name, bool active = true, std::string phone = "") {
    const std::string cid = id::New();
    Exec("INSERT INTO customer (id, name, phone, active, created_at) VALUES (?, ?, ?, ?, ?)",
         {cid, name, phone, active, Now()});
    return cid;
  }

  // A sale of the customer ("" for none) with a credit part and a cash part.
  std::string Sale(const std::string& customer_id, const SaleSpec& s) {
    const std::string sid = id::New();
    // Sales and collections draw on one counter, so a sale followed by a collection gets R-1 and
    // C-2. A receipt number given by the test leaves the counter alone.
    const std::string receipt = s.receipt_no.empty() ? "R-" + std::to_string(++receipts_) : s.receipt_no;
    // days_ago moves only the business date. A sale of 3 days ago still has the clock's now as its
    // creation time, so a test that depends on the order in time must set created_at or move the
    // clock.
    const std::string at = s.created_at == Instant{} ? Now() : db::FormatTime(s.created_at);
    const std::int64_t total = s.credit + s.cash;
    // Subtotal, total and tendered are the same amount, the credit part included, which keeps
    // discounts and change at 0.
    Exec(
        "INSERT INTO sale (id, receipt_no, business_date, cashier_id, subtotal_pesewas, "
        "line_discount_pesewas, "
        "cart_discount_pesewas, total_pesewas, tendered_pesewas, change_pesewas, status, created_at, "
        "customer_id) "
        "VALUES (?, ?, ?, ?, ?, 0, 0, ?, ?, 0, ?, ?, ?)",
        {sid, receipt, Date(s.days_ago), cashier.id, total, total, total, s.status, at,
         db::NullString(customer_id)});
    // A part of 0 writes no payment row. That matters for credit, since the statement lists a sale
    // only if it has a credit payment.
    if (s.credit > 0)
      Exec(
          "INSERT INTO payment (id, sale_id, method, amount_pesewas, created_at, business_date) "
          "VALUES (?, ?, 'credit', ?, ?, ?)",
          {id::New(), sid, s.credit, at, Date(s.days_ago)});
    if (s.cash > 0)
      Exec(
          "INSERT INTO payment (id, sale_id, method, amount_pesewas, created_at, business_date) "
          "VALUES (?, ?, 'cash', ?, ?, ?)",
          {id::New(), sid, s.cash, at, Date(s.days_ago)});
    return sid;
  }
  std::string CreditSale(const std::string& customer_id, std::int64_t credit, int days_ago = 0) {
    return Sale(customer_id, {.credit = credit, .days_ago = days_ago});
  }
  // Changes the sale row alone; its payments and allocations stay as they were.
  void VoidSale(const std::string& sale_id) {
    Exec("UPDATE sale SET status = 'voided', voided_at = ?, void_reason = 'wrong item' WHERE id = ?",
         {Now(), sale_id});
  }

  // A collection, not yet allocated.
  std::string Collection(const std::string& customer_id, std::int64_t amount, std::string method = "cash",
                         std::string momo_ref = "") {
    const std::string pid = id::New();
    // sale_id is left out and so is NULL, which is how the statement tells a collection from a
    // payment made at a sale. An empty momo_ref is stored as NULL too.
    Exec(
        "INSERT INTO payment (id, customer_id, method, amount_pesewas, momo_ref, created_at, created_by, "
        "business_date, receipt_no) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {pid, customer_id, method, amount, db::NullString(momo_ref), Now(), cashier.id, Date(0),
         "C-" + std::to_string(++receipts_)});
    return pid;
  }
  // Marks the payment only; allocations already made from it are not reversed here.
  void VoidCollection(const std::string& payment_id) {
    Exec("UPDATE payment SET voided_at = ?, void_reason = 'bounced' WHERE id = ?", {Now(), payment_id});
  }
  // The method is fixed to momo and no reference is stored. The row is entered by the owner,
  // unlike sales and collections, which carry the cashier.
  std::string PayBack(const std::string& customer_id, std::int64_t amount) {
    const std::string rid = id::New();
    Exec(
        "INSERT INTO customer_refund (id, customer_id, method, amount_pesewas, business_date, created_at, "
        "created_by) VALUES (?, ?, 'momo', ?, ?, ?, ?)",
        {rid, customer_id, amount, Date(0), Now(), owner.id});
    return rid;
  }

  // Runs the allocation in a transaction of its own, as the owner and at the clock's now. The
  // helpers above write no allocations, so call this after them when a test needs some.
  Result<void> Apply(const std::string& customer_id) {
    return db::WithTx(
        pool(), [&](db::Conn& tx) { return ApplyUnallocatedTx(tx, owner.id, customer_id, clock_.Now()); });
  }
  // Active allocated amount from the collection to the sale.
  std::int64_t Allocated(const std::string& payment_id, const std::string& sale_id) {
    // SUM over no rows is NULL, so COALESCE makes a pair without allocations read as 0. Reversed
    // allocations do not count.
    return Int(
        "SELECT COALESCE(SUM(amount_pesewas), 0) FROM payment_allocation "
        "WHERE payment_id = ? AND sale_id = ? AND reversed_at IS NULL",
        {payment_id, sale_id});
  }
  // Counts over the whole table, whichever customer or user the entries concern.
  std::int64_t Audits(std::string_view action) {
    return Int("SELECT COUNT(*) FROM audit_log WHERE action = ?", {action});
  }

  Result<std::int64_t> Balance(const std::string& customer_id) {
    return db_.pool().Read([&](db::Conn& c) { return BalanceTx(c, customer_id); });
  }

  // Rows written by the constructor, so their ids can be stored in other tables from the start of
  // a test.
  users::User owner, manager, cashier;

 private:
  // The order matters: members are built as declared, and svc_ is built from the pool of db_ and
  // from clock_.
  db::TempDB db_;
  FakeClock clock_;
  Service svc_;
  int receipts_ = 0;
};

// The application error code of a failed result, "" on success.
template <class T>
std::string CodeOf(const Result<T>& r) {
  if (r) return "";
  const apperr::Error* app = r.error().App();
  // The prefix keeps an error without an application code from passing for one when a test
  // compares codes.
  return app ? app->code : "(plain) " + r.error().Text();
}
template <class T>
std::string MessageOf(const Result<T>& r) {
  // As in CodeOf, success gives "", but an error that is not an application error gives its text
  // without a prefix.
  if (r) return "";
  const apperr::Error* app = r.error().App();
  return app ? app->message : r.error().Text();
}

}  // namespace tavro::customers::testing
