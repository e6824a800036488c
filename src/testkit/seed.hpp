// For tests: a shop's goods and sales made through the services that make
// them for real (the catalogue, the till), so a fixture's sale is the sale
// the till writes: its lines, payments, stock movement and audit entry.
//
//   testkit::Seeder seed{pool, clock};
//   const testkit::Item piece = seed.Item(owner, "Pieces");  // 1 pesewa each
//   const std::string sale = seed.Sale(cashier, piece, {{"cash", 500}});
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "catalogue/requests.hpp"
#include "catalogue/service.hpp"
#include "customers/allocate.hpp"
#include "db/pool.hpp"
#include "db/tx.hpp"
#include "idem/idem.hpp"
#include "sales/credit.hpp"
#include "sales/service.hpp"
#include "stock/stock.hpp"
#include "users/user.hpp"

namespace tavro::testkit {

// The customer accounts' answers computed straight from the tables: the
// balance is the credit of the customer's completed sales, less the
// collections not voided, plus the pay-backs; a void releases the credit as
// the customer accounts do.
class TableCustomers final : public sales::CustomerAccounts {
 public:
  Result<sales::CreditInfo> CreditCheckTx(db::Conn& tx, std::string_view id) const override {
    auto row = TRY(tx.QueryRow(
        "SELECT c.name, c.active, c.credit_limit_pesewas, "
        "COALESCE((SELECT SUM(p.amount_pesewas) FROM payment p JOIN sale s ON s.id = p.sale_id "
        "WHERE p.method = 'credit' AND s.status = 'completed' AND s.customer_id = c.id), 0) "
        "- COALESCE((SELECT SUM(amount_pesewas) FROM payment WHERE customer_id = c.id AND sale_id IS NULL "
        "AND voided_at IS NULL), 0) "
        "+ COALESCE((SELECT SUM(amount_pesewas) FROM customer_refund WHERE customer_id = c.id), 0) "
        "FROM customer c WHERE c.id = ?",
        {id}));
    if (!row) return Fail(apperr::NotFound("customer_not_found", "That customer doesn't exist."));
    return sales::CreditInfo{row->Text(0), row->Bool(1), row->OptInt(2), row->Int(3)};
  }
  Result<void> ApplyUnallocatedTx(db::Conn&, std::string_view, std::string_view customer_id,
                                  Instant) const override {
    applied.push_back(std::string(customer_id));
    return {};
  }
  Result<sales::Release> ReleaseSaleTx(db::Conn& tx, std::string_view actor_id, std::string_view sale_id,
                                       Instant now) const override {
    const auto r = TRY(customers::ReleaseSaleTx(tx, actor_id, sale_id, now));
    return sales::Release{r.reactivated, r.balance_pesewas};
  }
  mutable std::vector<std::string> applied;  // the customers whose free money was offered
};

// A sellable variant: its product, the variant and its default sell unit.
struct Item {
  std::string product_id, variant_id, unit_id;
  std::int64_t price_pesewas = 0;  // of one piece
};

class Seeder {
 public:
  Seeder(db::Pool& pool, const Clock& clock) : pool_(pool), clock_(clock) {}
  Seeder(const Seeder&) = delete;
  Seeder& operator=(const Seeder&) = delete;

  // A product of one variant sold by the piece at `price_pesewas`, allowed
  // below zero so that no sale of it waits for stock; made by `actor`.
  Item MakeItem(const users::User& actor, const std::string& name, std::int64_t price_pesewas = 1) {
    catalogue::NewProduct p;
    p.name = name;
    p.base_unit = "piece";
    p.allow_negative_stock = true;
    catalogue::NewVariant v;
    v.units.push_back(
        {.name = "piece", .factor_milli = 1000, .price_pesewas = price_pesewas, .is_default = true});
    p.variants.push_back(std::move(v));
    auto made = db::WithTx(pool_, [&](db::Conn& tx) { return catalogue_.CreateProductTx(tx, actor.id, p); });
    EXPECT_TRUE(made) << made.error().Text();
    if (!made) return {};
    const auto& variant = made->variants.at(0);
    return Item{made->id, variant.id, variant.units.at(0).id, price_pesewas};
  }

  // A sale rung up now by `cashier` of as many pieces of `item` as the
  // payments ({method, amount}) add up to; `customer_id` for one on credit.
  // Gives the sale's id, "" (and a failure) when the till refuses it.
  std::string Sale(const users::User& cashier, const Item& item,
                   const std::vector<sales::NewPayment>& payments, const std::string& customer_id = "") {
    sales::NewSale s;
    std::int64_t total = 0;
    for (auto p : payments) {
      total += p.amount_pesewas;
      if (p.method == "momo" && p.momo_ref.empty()) p.momo_ref = "MM" + std::to_string(keys_ + 1);
      s.payments.push_back(std::move(p));
    }
    if (item.price_pesewas <= 0 || total % item.price_pesewas != 0) {
      ADD_FAILURE() << "the payments (" << total << ") are not whole pieces at " << item.price_pesewas;
      return "";
    }
    s.lines.push_back({item.variant_id, item.unit_id, total / item.price_pesewas * 1000, 0});
    s.expected_total_pesewas = total;
    s.customer_id = customer_id;
    const std::string key = "seeded-sale-" + std::to_string(++keys_);
    auto made = sales_.Create(key, idem::Hash(sales::kCreateScope, {key}), cashier, s);
    EXPECT_TRUE(made) << made.error().Text();
    return made ? made->sale.id : "";
  }

  TableCustomers customers;

 private:
  db::Pool& pool_;
  const Clock& clock_;
  catalogue::Service catalogue_{pool_, clock_};
  stock::Service stock_{pool_, clock_};
  sales::Service sales_{pool_, clock_, stock_, &customers};
  int keys_ = 0;
};

}  // namespace tavro::testkit
