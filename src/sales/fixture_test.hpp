// For this package's tests: the catalogue's test shop (a migrated database,
// an owner, a manager and a cashier signed in, a real server on 127.0.0.1)
// with the selling routes mounted, a printer that keeps what it is sent, and
// catalogue rows written straight into the tables.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "apperr/testing.hpp"
#include "catalogue/fixture_test.hpp"
#include "db/time.hpp"
#include "id/id.hpp"
#include "sales/handler.hpp"
#include "sales/service.hpp"
#include "stock/stock.hpp"
#include "testkit/seed.hpp"

namespace tavro::sales::testing {

using catalogue::testing::Reply;

// Keeps each job in memory instead of printing it. The mutex lets a test read the jobs or switch
// on a failure while the server is handling a print request.
class KeptPrinter final : public Printer {
 public:
  Result<void> Print(std::stop_token, std::string_view text) override {
    std::lock_guard lock(mu_);
    // A failure set with FailWith stays in force for later jobs too, and the refused text is not
    // kept.
    if (fail_) return Fail(*fail_);
    jobs_.emplace_back(text);
    return {};
  }
  std::vector<std::string> Jobs() const {
    // Hands back a copy made under the lock, so the caller can walk it while more jobs arrive.
    std::lock_guard lock(mu_);
    return jobs_;
  }
  void FailWith(Error err) {
    std::lock_guard lock(mu_);
    fail_ = std::move(err);
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> jobs_;
  std::optional<Error> fail_;
};

using testkit::TableCustomers;

using apperr::testing::CodeOf;

class Till {
 public:
  Till() {
    // The members are fully built before this body runs, so the handler is ready when the server
    // starts taking requests.
    shop.Serve([this](api::Router& r) { handler.Routes(r); });
  }

  db::Pool& pool() { return shop.pool(); }
  users::User As(users::Role role) {
    // The role's text doubles as the staff name looked up in the shop: the cashier role gives a
    // user called "Staff cashier".
    const std::string name(users::RoleText(role));
    return users::User{shop.UserID(name), "Staff " + name, role, true, {}};
  }

  // Runs one statement that must succeed.
  void Exec(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    // The span points into the initializer list, which lives until the caller's whole expression
    // ends, long enough for this call.
    auto r = pool().Read([&](db::Conn& c) { return c.Exec(sql, std::span(args.begin(), args.size())); });
    // ASSERT leaves only this function, so after a failed statement the failure is recorded but
    // the calling test carries on.
    ASSERT_TRUE(r.has_value()) << r.error().Text() << "\n" << sql;
  }
  std::int64_t Int(std::string_view sql, std::initializer_list<db::Arg> args = {}) {
    auto row =
        pool().Read([&](db::Conn& c) { return c.QueryRow(sql, std::span(args.begin(), args.size())); });
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. A failed
    // query or a missing row gives -1 along with the recorded failure.
    EXPECT_TRUE(row && *row) << sql;
    return row && *row ? (**row).Int(0) : -1;
  }

  std::string Product(const std::string& name, const std::string& base = "piece", bool allow_negative = false,
                      const std::string& category_id = "") {
    const std::string pid = id::New();
    Exec(
        "INSERT INTO product (id, name, category_id, base_unit, allow_negative_stock, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {pid, name, db::NullString(category_id), base, allow_negative, Now()});
    return pid;
  }
  // A variant whose caches are set directly (no movement behind them).
  std::string Variant(const std::string& pid, const std::string& name = "", std::int64_t on_hand = 0,
                      std::int64_t avg = 0, std::int64_t reorder = 0) {
    const std::string vid = id::New();
    Exec(
        "INSERT INTO variant (id, product_id, name, reorder_level_milli, on_hand_milli, "
        "avg_cost_pesewas_per_base, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {vid, pid, name, reorder, on_hand, avg, Now()});
    return vid;
  }
  // The factor is in thousandths of the base unit, so a carton of 12 pieces has factor 12000. Pass
  // false for is_default when adding a further unit that is not the default.
  std::string Unit(const std::string& vid, const std::string& name, std::int64_t factor, std::int64_t price,
                   bool is_default = true) {
    const std::string uid = id::New();
    Exec(
        "INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, is_default, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {uid, vid, name, factor, price, is_default, Now()});
    return uid;
  }
  std::string Customer(const std::string& name, std::optional<std::int64_t> limit, bool active = true) {
    const std::string cid = id::New();
    Exec("INSERT INTO customer (id, name, credit_limit_pesewas, active, created_at) VALUES (?, ?, ?, ?, ?)",
         {cid, name, limit, active, Now()});
    return cid;
  }
  // Reads the shop's clock, the same one the service is given, so seeded rows and sales share one
  // notion of now.
  std::string Now() { return db::FormatTime(shop.clock.Now()); }

  // The order of these members matters: they are built from top to bottom, and the later ones take
  // references or pointers to the earlier ones. Moving the service above the shop or the stock
  // would make it use objects not yet built.
  catalogue::testing::Shop shop;
  stock::Service stock{shop.pool(), shop.clock};
  TableCustomers customers;
  Service svc{shop.pool(), shop.clock, stock, &customers};
  KeptPrinter printer;
  Handler handler{svc, &printer};
};

}  // namespace tavro::sales::testing
