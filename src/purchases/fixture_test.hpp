// Test fixture: a migrated database, a frozen clock, the stock and
// purchasing services, staff of each role, and catalogue items written
// straight into the tables.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "apperr/testing.hpp"
#include "base/clock.hpp"
#include "cashup/date.hpp"
#include "db/time.hpp"
#include "id/id.hpp"
#include "idem/idem.hpp"
#include "purchases/purchases.hpp"
#include "purchases/requests.hpp"
#include "stock/stock.hpp"
#include "testkit/result.hpp"
#include "testkit/shop_db.hpp"
#include "users/role.hpp"

namespace tavro::purchases::testing {

using apperr::testing::CodeOf;
using apperr::testing::MessageOf;
using testkit::T0;

struct Item {
  std::string variant_id;
  std::string unit_id;  // the sell unit given to Item()
};

class PurchasesDB : public testkit::ShopDB {
 public:
  PurchasesDB() : stock_{pool(), clock()}, svc_{pool(), clock(), stock_} {
    owner = UserRow("Owner", users::Role::Owner);
    manager = UserRow("Manager", users::Role::Manager);
    cashier = UserRow("Cashier", users::Role::Cashier);
  }

  const Service& svc() const { return svc_; }

  // A product of one variant with one sell unit of `factor` thousandths of
  // the base unit, holding `on_hand` at `avg` pesewas per base unit.
  Item AddItem(const std::string& name, const std::string& base = "piece", std::int64_t factor = 1000,
               std::int64_t on_hand = 0, std::int64_t avg = 0, const std::string& unit = "each") {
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
    EXPECT_THAT(s, testkit::IsOk());
    return s ? s->id : "";
  }

  // Goods received under a fresh key; the reply as JSON.
  Result<nlohmann::ordered_json> Receive(const NewPurchase& p, const users::User* by = nullptr) {
    auto got = svc_.Receive("key-" + id::New(), idem::Hash("test", {id::New()}), by ? *by : owner, p);
    if (!got) return Fail(got.error());
    return nlohmann::ordered_json::parse(got->body);
  }
  // One line of `qty` sell units (thousandths) at `cost` pesewas a unit.
  NewPurchase OneLine(const std::string& supplier_id, const Item& item, std::int64_t qty, std::int64_t cost) {
    NewPurchase p;
    p.supplier_id = supplier_id;
    p.purchase_date = Today();
    p.lines.push_back({item.variant_id, item.unit_id, qty, cost});
    return p;
  }

  Result<nlohmann::ordered_json> Pay(const std::string& supplier_id, std::int64_t amount,
                                     const std::string& method = "cash", const users::User* by = nullptr) {
    NewSupplierPayment p{method, amount, "", ""};
    auto got = svc_.PaySupplier(supplier_id, "key-" + id::New(), idem::Hash("test", {id::New()}),
                                by ? *by : owner, p);
    if (!got) return Fail(got.error());
    return nlohmann::ordered_json::parse(got->body);
  }

  users::User owner, manager, cashier;

 private:
  stock::Service stock_;
  Service svc_;
};

}  // namespace tavro::purchases::testing
