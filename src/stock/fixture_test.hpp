// Test fixture: a migrated database in a temporary folder, a frozen clock,
// and catalogue rows written straight into the tables so the ledger's tests
// do not depend on the catalogue's own rules.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "apperr/apperr.hpp"
#include "apperr/testing.hpp"
#include "base/clock.hpp"
#include "db/testing.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "stock/stock.hpp"
#include "testkit/shop_db.hpp"

namespace tavro::stock::testing {

// 2025-06-15T15:06:40Z, a whole second, so stored times show no fraction unless a test moves the
// clock. Tests compare against that text.
inline Instant T0() { return Instant(std::chrono::seconds(1'750'000'000)); }

struct ProductSpec {
  std::string name;  // "" for a fresh "Product N"
  std::string base = "piece";
  bool allow_negative = false;
  bool active = true;
  // Empty is stored as NULL, a product without a category.
  std::string category_id;
};

// The two flags are positional: Spec("piece", true) may go below zero, while Spec("piece", false,
// false) is an inactive product.
inline ProductSpec Spec(std::string base, bool allow_negative = false, bool active = true) {
  ProductSpec p;
  p.base = std::move(base);
  p.allow_negative = allow_negative;
  p.active = active;
  return p;
}

// ShopDB is built before svc_, so the service can take the base's pool and clock in the
// initialiser list. Each StockDB is a shop of its own.
class StockDB : public testkit::ShopDB {
 public:
  StockDB() : ShopDB(T0()), svc_{pool(), clock()} {}

  const Service& svc() const { return svc_; }

  // Gives the new user's id, to pass as a movement's actor or to sign in with.
  std::string User(const std::string& name, const std::string& role = "owner") {
    const std::string uid = id::New();
    Exec("INSERT INTO user (id, name, role, pin_hash, created_at) VALUES (?, ?, ?, 'x', ?)",
         {uid, name, role, db::FormatTime(T0())});
    return uid;
  }
  std::string Category(const std::string& name) {
    const std::string cid = id::New();
    Exec("INSERT INTO category (id, name, created_at) VALUES (?, ?, ?)", {cid, name, db::FormatTime(T0())});
    return cid;
  }
  // The counter moves only when no name is given, so unnamed products are "Product 1", "Product 2"
  // and so on within one fixture.
  std::string Product(const ProductSpec& p = {}) {
    const std::string pid = id::New();
    const std::string name = p.name.empty() ? "Product " + std::to_string(++products_) : p.name;
    Exec(
        "INSERT INTO product (id, name, category_id, base_unit, allow_negative_stock, active, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {pid, name, db::NullString(p.category_id), p.base, p.allow_negative, p.active, db::FormatTime(T0())});
    return pid;
  }
  // A variant with its caches set directly (no movement behind them).
  std::string Variant(const std::string& product_id, const std::string& name = "", std::int64_t on_hand = 0,
                      std::int64_t avg = 0, std::int64_t reorder = 0, bool active = true) {
    const std::string vid = id::New();
    // on_hand and reorder are thousandths of the base unit, avg is per whole base unit: 4'000 and
    // 150 mean four units at 150 pesewas each.
    Exec(
        "INSERT INTO variant (id, product_id, name, reorder_level_milli, on_hand_milli, "
        "avg_cost_pesewas_per_base, active, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {vid, product_id, name, reorder, on_hand, avg, active, db::FormatTime(T0())});
    return vid;
  }
  // factor is also in thousandths: 1'000 makes the sell unit equal to one base unit.
  void Unit(const std::string& variant_id, const std::string& name, std::int64_t factor, std::int64_t price,
            bool is_default = false, bool active = true) {
    Exec(
        "INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, is_default, active, "
        "created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {id::New(), variant_id, name, factor, price, is_default, active, db::FormatTime(T0())});
  }

  // RecordTx in a transaction of its own.
  Result<Movement> Record(const MovementInput& in, std::string_view actor = "") {
    // An empty actor books the movement with no user. Failures come back as the result, ready for
    // CodeOf.
    return db::WithTx(pool(), [&](db::Conn& tx) { return svc_.RecordTx(tx, actor, in); });
  }
  // Reads the cached column, not the sum of the ledger, so a test can compare the two.
  std::int64_t OnHand(const std::string& vid) {
    return Int("SELECT on_hand_milli FROM variant WHERE id = ?", {vid});
  }
  std::int64_t Avg(const std::string& vid) {
    return Int("SELECT avg_cost_pesewas_per_base FROM variant WHERE id = ?", {vid});
  }
  // A table name cannot be a bound parameter, so it is joined into the SQL; pass fixed names only.
  std::int64_t Count(std::string_view table) { return Int("SELECT COUNT(*) FROM " + std::string(table)); }

 private:
  Service svc_;
  int products_ = 0;
};

using apperr::testing::CodeOf;

// ref_type, ref_id and reason keep their defaults; set them on the result when a test needs them.
// cost counts only for opening and purchase.
inline MovementInput In(const std::string& vid, std::int64_t qty, std::string_view type,
                        std::int64_t cost = 0) {
  MovementInput in;
  in.variant_id = vid;
  in.qty_milli = qty;
  in.type = std::string(type);
  in.cost_pesewas_per_base = cost;
  return in;
}

}  // namespace tavro::stock::testing
