// Test fixture: a migrated database, a frozen clock, the stock and
// purchasing services, staff of each role, and catalogue items written
// straight into the tables.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "apperr/apperr.hpp"
#include "base/clock.hpp"
#include "cashup/date.hpp"
#include "db/testing.hpp"
#include "db/time.hpp"
#include "id/id.hpp"
#include "idem/idem.hpp"
#include "purchases/purchases.hpp"
#include "purchases/requests.hpp"
#include "stock/stock.hpp"
#include "users/role.hpp"

namespace tavro::purchases::testing {

// Noon UTC, so the local date is the UTC date in every zone within twelve
// hours of it.
inline Instant T0() {
  return std::chrono::sys_days(std::chrono::year(2026) / 3 / 5) + std::chrono::hours(12);
}

// Success gives an empty string. A failure that is not an application error comes back with its
// text behind a fixed prefix, so a test comparing it with an expected code fails and shows the
// cause.
template <class T>
std::string CodeOf(const Result<T>& r) {
  if (r) return "";
  auto app = apperr::As(r.error());
  return app ? app->code : "not an application error: " + r.error().Text();
}

template <class T>
std::string MessageOf(const Result<T>& r) {
  if (r) return "";
  auto app = apperr::As(r.error());
  return app ? app->message : r.error().Text();
}

struct Item {
  std::string variant_id;
  std::string unit_id;  // the sell unit given to Item()
};

// The constructor adds the three staff rows once the database, clock and services exist.
// Suppliers, purchases and payments then go through the real service, while users, items and
// closed days are inserted directly.
class PurchasesDB {
 public:
  PurchasesDB() : clock_(T0()), stock_{db_.pool(), clock_}, svc_{db_.pool(), clock_, stock_} {
    owner = UserRow("Owner", users::Role::Owner);
    manager = UserRow("Manager", users::Role::Manager);
    cashier = UserRow("Cashier", users::Role::Cashier);
  }

  db::Pool& pool() { return db_.pool(); }
  FakeClock& clock() { return clock_; }
  const Service& svc() const { return svc_; }

  // ASSERT_TRUE returns from this function only: a failed statement marks the test as failed, but
  // the caller carries on with its next line.
  void Exec(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    auto lease = db_.pool().Borrow();
    ASSERT_TRUE(lease.has_value());
    auto r = (*lease)->Exec(sql, args);
    ASSERT_TRUE(r.has_value()) << r.error().Text() << "\n" << sql;
  }
  // ASSERT_* needs a function returning void, so a missing row is recorded with EXPECT_TRUE and
  // gives -1, a value no COUNT can return.
  std::int64_t Int(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    auto lease = db_.pool().Borrow();
    auto row = (*lease)->QueryRow(sql, args);
    EXPECT_TRUE(row.has_value() && row->has_value()) << sql;
    return row && *row ? (*row)->Int(0) : -1;
  }

  // The same id goes into the row and the returned User, so an actor handed to the service also
  // exists in the user table.
  users::User UserRow(const std::string& name, users::Role role) {
    users::User u{id::New(), name, role, true, T0()};
    Exec("INSERT INTO user (id, name, role, pin_hash, created_at) VALUES (?, ?, ?, 'x', ?)",
         {u.id, name, users::RoleText(role), db::FormatTime(T0())});
    return u;
  }

  std::string Today() { return cashup::LocalDate(clock_.Now()); }
  void CloseDay(const std::string& date) {
    Exec(
        "INSERT INTO cash_up (id, business_date, status, closed_at, created_at) VALUES (?, ?, 'closed', ?, "
        "?)",
        {id::New(), date, db::FormatTime(clock_.Now()), db::FormatTime(clock_.Now())});
  }

  // A product of one variant with one sell unit of `factor` thousandths of
  // the base unit, holding `on_hand` at `avg` pesewas per base unit.
  Item AddItem(const std::string& name, const std::string& base = "piece", std::int64_t factor = 1000,
               std::int64_t on_hand = 0, std::int64_t avg = 0, const std::string& unit = "each") {
    // The ids are made first because the rows name one another: the variant holds the product's id
    // and the sell unit the variant's, so parents are inserted before children. With the default
    // factor of 1000 one sell unit is one base unit; 12000 would make it twelve.
    const std::string pid = id::New(), vid = id::New(), uid = id::New(), at = db::FormatTime(T0());
    Exec(
        "INSERT INTO product (id, name, base_unit, allow_negative_stock, active, created_at) "
        "VALUES (?, ?, ?, 0, 1, ?)",
        {pid, name, base, at});
    Exec(
        "INSERT INTO variant (id, product_id, name, reorder_level_milli, on_hand_milli, "
        "avg_cost_pesewas_per_base, active, created_at) VALUES (?, ?, '', 0, ?, ?, 1, ?)",
        {vid, pid, on_hand, avg, at});
    Exec(
        "INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, is_default, active, "
        "created_at) "
        "VALUES (?, ?, ?, ?, 100, 1, 1, ?)",
        {uid, vid, unit, factor, at});
    return {vid, uid};
  }

  std::string Supplier(const std::string& name, const std::string& phone = "") {
    auto s = svc_.CreateSupplier({name, phone}, owner);
    EXPECT_TRUE(s) << s.error().Text();
    return s ? s->id : "";
  }

  // Goods received under a fresh key; the reply as JSON.
  Result<nlohmann::ordered_json> Receive(const NewPurchase& p, const users::User* by = nullptr) {
    // A new key and a new hash on each call make it a separate request, so receiving two equal
    // purchases in one test does not look like a retry of the first.
    auto got = svc_.Receive("key-" + id::New(), idem::Hash("test", {id::New()}), by ? *by : owner, p);
    if (!got) return std::unexpected(got.error());
    return nlohmann::ordered_json::parse(got->body);
  }
  // One line of `qty` sell units (thousandths) at `cost` pesewas a unit.
  NewPurchase OneLine(const std::string& supplier_id, const Item& item, std::int64_t qty, std::int64_t cost) {
    // `paid` stays unset, so the whole total is owed. A qty of 1000 at a cost of 5000 is one sell
    // unit and adds 5000 pesewas to the supplier's balance.
    NewPurchase p;
    p.supplier_id = supplier_id;
    p.purchase_date = Today();
    p.lines.push_back({item.variant_id, item.unit_id, qty, cost});
    return p;
  }

  // The reply carries the payment's id, which a test needs in order to void it.
  Result<nlohmann::ordered_json> Pay(const std::string& supplier_id, std::int64_t amount,
                                     const std::string& method = "cash", const users::User* by = nullptr) {
    NewSupplierPayment p{method, amount, "", ""};
    auto got = svc_.PaySupplier(supplier_id, "key-" + id::New(), idem::Hash("test", {id::New()}),
                                by ? *by : owner, p);
    if (!got) return std::unexpected(got.error());
    return nlohmann::ordered_json::parse(got->body);
  }

  users::User owner, manager, cashier;

 private:
  // Members are built in this order and destroyed in reverse: the services take the pool and the
  // clock, so both must be declared before them, and stock_ before svc_.
  db::TempDB db_;
  FakeClock clock_;
  stock::Service stock_;
  Service svc_;
};

}  // namespace tavro::purchases::testing
