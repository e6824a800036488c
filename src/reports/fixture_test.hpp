// For the reports' tests: the selling test shop (a migrated database, staff,
// a frozen clock) with sugar by the kg and soap by the piece, sales rung up
// through the selling service, the customer accounts, and the reports
// service on top. What other areas post (voids, expenses, drawings, the
// cash-up) is written straight into their tables.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/testenv.hpp"
#include "cashup/date.hpp"
#include "customers/customers.hpp"
#include "db/time.hpp"
#include "id/id.hpp"
#include "idem/idem.hpp"
#include "reports/internal.hpp"
#include "reports/reports.hpp"
#include "sales/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::reports::testing {

// The local zone for one test: a POSIX TZ rule, put back afterwards.
class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* old = ::getenv("TZ")) saved_ = old;
    SetEnv("TZ", tz);
    ResetTimeZone();
  }
  ~Zone() {
    if (saved_)
      SetEnv("TZ", saved_->c_str());
    else
      UnsetEnv("TZ");
    ResetTimeZone();
  }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

 private:
  std::optional<std::string> saved_;
};

inline Instant At(int y, unsigned m, unsigned d, int hour = 12, int minute = 0) {
  return std::chrono::sys_days(std::chrono::year(y) / m / d) + std::chrono::hours(hour) +
         std::chrono::minutes(minute);
}

template <class T>
std::string CodeOf(const Result<T>& r) {
  return sales::testing::CodeOf(r);
}

class Shop {
 public:
  Shop() : zone_("UTC0") {
    clock().Set(At(2026, 3, 2));
    const std::string sugar = till.Product("Sugar", "kg");
    sugar_ = till.Variant(sugar, "", 100'000, 700, 5'000);
    kg_ = till.Unit(sugar_, "kg", 1000, 900, true);
    const std::string soap = till.Product("Soap");
    soap_ = till.Variant(soap, "Bar", 50'000, 150);
    bar_ = till.Unit(soap_, "bar", 1000, 250, true);
  }

  FakeClock& clock() { return till.shop.clock; }
  db::Pool& pool() { return till.pool(); }
  std::string Today() { return cashup::LocalDate(clock().Now()); }

  // A sale rung up now; `kg` of sugar and `bars` of soap, paid `method`
  // (credit needs `customer`), less `cart_discount`. The sale's id.
  std::string Sell(std::int64_t kg_milli, std::int64_t bars, std::string method = "cash",
                   std::int64_t cart_discount = 0, users::Role role = users::Role::Owner,
                   const std::string& customer = "") {
    sales::NewSale s;
    std::int64_t total = 0;
    if (kg_milli > 0) {
      s.lines.push_back({sugar_, kg_, kg_milli, 0});
      total += kg_milli * 900 / 1000;
    }
    if (bars > 0) {
      s.lines.push_back({soap_, bar_, bars * 1000, 0});
      total += bars * 250;
    }
    total -= cart_discount;
    s.cart_discount_pesewas = cart_discount;
    s.payments = {{method, total, method == "momo" ? "MM1" : ""}};
    s.expected_total_pesewas = total;
    s.customer_id = customer;
    const std::string key = "report-sale-" + std::to_string(++keys_);
    auto made = till.svc.Create(key, idem::Hash(sales::kCreateScope, {key}), till.As(role), s);
    EXPECT_THAT(made, testkit::IsOk());
    return made ? made->sale.id : "";
  }

  // What the void of a sale writes, at the clock's now.
  void VoidSale(const std::string& sale_id,
                std::initializer_list<std::pair<const char*, std::int64_t>> refunds,
                const std::string& reason = "wrong item") {
    const std::string now = db::FormatTime(clock().Now());
    till.Exec("UPDATE sale SET status = 'voided', voided_at = ?, voided_by = ?, void_reason = ? WHERE id = ?",
              {now, till.As(users::Role::Manager).id, reason, sale_id});
    for (const auto& [method, amount] : refunds)
      till.Exec(
          "INSERT INTO refund (id, sale_id, method, amount_pesewas, created_at, created_by, business_date) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          {id::New(), sale_id, method, amount, now, till.As(users::Role::Manager).id, Today()});
  }

  // An expense or drawing dated `date`, recorded now.
  std::string Expense(const std::string& category, std::int64_t amount, const std::string& date,
                      const std::string& note = "") {
    const std::string eid = id::New();
    till.Exec(
        "INSERT INTO expense (id, category_id, amount_pesewas, method, note, expense_date, created_at, "
        "created_by) "
        "VALUES (?, ?, ?, 'cash', ?, ?, ?, ?)",
        {eid, category, amount, note, date, db::FormatTime(clock().Now()), till.As(users::Role::Owner).id});
    return eid;
  }
  std::string Drawing(std::int64_t amount, const std::string& date, const std::string& note = "") {
    const std::string did = id::New();
    till.Exec(
        "INSERT INTO drawing (id, amount_pesewas, method, note, drawing_date, created_at, created_by) "
        "VALUES (?, ?, 'momo', ?, ?, ?, ?)",
        {did, amount, note, date, db::FormatTime(clock().Now()), till.As(users::Role::Owner).id});
    return did;
  }
  // Voids a row of expense, drawing or supplier_payment now.
  void VoidMoney(const std::string& table, const std::string& row_id, const std::string& reason = "typo") {
    till.Exec("UPDATE " + table +
                  " SET voided_at = ?, voided_by = ?, void_reason = ?, void_business_date = ? WHERE id = ?",
              {db::FormatTime(clock().Now()), till.As(users::Role::Owner).id, reason, Today(), row_id});
  }

  sales::testing::Till till;
  customers::Service customers{till.pool(), till.shop.clock};
  Service svc{till.pool(), till.shop.clock, till.stock, customers};

 private:
  Zone zone_;

 public:
  std::string sugar_, kg_, soap_, bar_;

 private:
  int keys_ = 0;
};

}  // namespace tavro::reports::testing
