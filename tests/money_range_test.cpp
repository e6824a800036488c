// Money is a signed 64-bit count of pesewas. No write may take a balance, or
// a sum under it, past that range; a total read past it (figures stored by
// an earlier build or by hand, or many large sales on one day) is refused
// with amount_too_large, never shown held at the range's end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shop_fixture.hpp"
#include "sqlite.hpp"

namespace tavro::testing {
namespace {

using json = nlohmann::json;

// Just below the top of the range: 2^63 - 1 is 9223372036854775807.
constexpr const char* kNearTop = "9223372036854770000";

TEST(MoneyRange, WritesPastTheRangeAreRefusedAndTotalsPastItToo) {
  RunningShop shop;
  ASSERT_NO_FATAL_FAILURE(shop.Start());
  const std::string db = shop.dir().path() + "/tavro.db";
  const auto call = [&](const std::string& method, const std::string& target, const std::string& body = "{}",
                        const std::string& key = "") {
    return shop.Call(shop.owner, method, target, body, key);
  };

  auto product = call("POST", "/api/products", R"({
      "name":"Rice","category_id":null,"base_unit":"kg","allow_negative_stock":true,"aliases":[],
      "variants":[{"name":"","sku":"","reorder_level_milli":0,
                   "units":[{"name":"kg","factor_milli":1000,"price_pesewas":1500,"is_default":true}],
                   "opening":{"qty_milli":25000,"cost_pesewas_per_base":1200}}]})");
  ASSERT_EQ(product.status, 201) << product.body;
  const json variant = json::parse(product.body)["variants"][0];
  const std::string unit = variant["units"][0]["id"];
  auto esi = call("POST", "/api/customers", R"({"name":"Esi","no_limit":true})");
  ASSERT_EQ(esi.status, 201) << esi.body;
  const std::string esi_id = json::parse(esi.body)["id"];
  json sale{{"customer_id", esi_id},
            {"lines",
             {{{"variant_id", variant["id"]},
               {"sell_unit_id", unit},
               {"qty_milli", 2000},
               {"line_discount_pesewas", 0}}}},
            {"cart_discount_pesewas", 0},
            {"payments", {{{"method", "credit"}, {"amount_pesewas", 3000}}}},
            {"expected_total_pesewas", 3000}};
  for (const char* key : {"range-sale-0001", "range-sale-0002"}) {
    auto r = call("POST", "/api/sales", sale.dump(), key);
    ASSERT_EQ(r.status, 201) << r.body;
  }
  auto supplier = call("POST", "/api/suppliers", R"({"name":"A1 Traders","phone":""})");
  ASSERT_EQ(supplier.status, 201) << supplier.body;
  const std::string sid = json::parse(supplier.body)["id"];
  const auto purchase = [&](const std::string& invoice) {
    return R"({"supplier_id":")" + sid + R"(","invoice_no":")" + invoice +
           R"(","purchase_date":"2025-01-15","note":"","lines":[{"variant_id":")" +
           variant["id"].get<std::string>() + R"(","sell_unit_id":")" + unit +
           R"(","qty_milli":1000,"unit_cost_pesewas":1200}],"paid":null})";
  };
  for (const char* inv : {"INV-1", "INV-2"}) {
    auto r = call("POST", "/api/purchases", purchase(inv), std::string("range-buy-") + inv);
    ASSERT_EQ(r.status, 201) << r.body;
  }

  // Esi owes nearly the whole range, and so does the shop to A1 Traders: one
  // more sale on credit, or one more delivery, would take it past.
  ExecSQL(db, std::string("UPDATE payment SET amount_pesewas = ") + kNearTop +
                  " WHERE rowid = (SELECT MIN(rowid) FROM payment WHERE method = 'credit');"
                  "UPDATE purchase SET total_pesewas = 9223372036854774000"
                  " WHERE rowid = (SELECT MIN(rowid) FROM purchase)");
  const struct {
    const char* what;
    std::string target, body, key;
  } refused[] = {
      {"a sale on credit", "/api/sales", sale.dump(), "range-sale-0003"},
      {"a delivery", "/api/purchases", purchase("INV-3"), "range-buy-INV-3"},
  };
  for (const auto& w : refused) {
    auto r = call("POST", w.target, w.body, w.key);
    EXPECT_EQ(r.status, 400) << w.what << ": " << r.body;
    EXPECT_NE(r.body.find("\"amount_too_large\""), std::string::npos) << w.what << ": " << r.body;
  }

  // Figures already stored past the range: every read whose balance or
  // total passes it is refused, the others answer, and a collection, which
  // brings the balance down, is still taken.
  ExecSQL(db, std::string("UPDATE payment SET amount_pesewas = ") + kNearTop + " WHERE method = 'credit';" +
                  "UPDATE sale SET total_pesewas = " + kNearTop + ", subtotal_pesewas = " + kNearTop + ";" +
                  "UPDATE purchase SET total_pesewas = " + kNearTop);
  const struct {
    std::string target;
    bool past;  // a figure it answers with passes the range
  } reads[] = {{"/api/customers", true},
               {"/api/customers/" + esi_id, true},
               {"/api/customers/" + esi_id + "/statement", true},
               {"/api/customers/" + esi_id + "/open-sales", false},
               {"/api/suppliers", true},
               {"/api/suppliers/" + sid, true},
               {"/api/suppliers/" + sid + "/statement", true},
               {"/api/reports/debtors", true},
               {"/api/reports/creditors", true},
               {"/api/reports/sales", true},
               {"/api/reports/profit", true},
               {"/api/dashboard", true},
               {"/api/sales", false}};
  for (const auto& read : reads) {
    auto r = call("GET", read.target);
    EXPECT_EQ(r.status, read.past ? 400 : 200) << read.target << ": " << r.body;
    if (read.past) {
      EXPECT_EQ(r.Code(), "amount_too_large") << read.target;
    }
  }
  auto collected = call("POST", "/api/customers/" + esi_id + "/payments",
                        R"({"method":"cash","amount_pesewas":500})", "range-pay-0001");
  EXPECT_EQ(collected.status, 201) << collected.body;
  auto more = call("POST", "/api/sales", sale.dump(), "range-sale-0004");
  EXPECT_EQ(more.status, 400) << more.body;
}

// Fifty bank sales of 2 * 10^17 pesewas each (a product at the largest
// price, sold past its stock) take the day's bank takings to 10^19, past the
// range: closing the day is refused and stores nothing, and no read shows
// the day's takings held at the range's end.
TEST(MoneyRange, ADayWhoseTakingsPassTheRangeIsNotClosed) {
  RunningShop shop;
  ASSERT_NO_FATAL_FAILURE(shop.Start());
  const auto call = [&](const std::string& method, const std::string& target, const std::string& body = "{}",
                        const std::string& key = "") {
    return shop.Call(shop.owner, method, target, body, key);
  };
  auto product = call("POST", "/api/products", R"({
      "name":"Gold","category_id":null,"base_unit":"kg","allow_negative_stock":true,"aliases":[],
      "variants":[{"name":"","sku":"","reorder_level_milli":0,
                   "units":[{"name":"kg","factor_milli":1000,"price_pesewas":1000000000,"is_default":true}]}]})");
  ASSERT_EQ(product.status, 201) << product.body;
  const json variant = json::parse(product.body)["variants"][0];
  constexpr std::int64_t kSale = 200 * std::int64_t{1'000'000'000'000'000};  // 200 lines of 10^15
  json sale{{"lines", json::array()},
            {"cart_discount_pesewas", 0},
            {"payments", {{{"method", "bank"}, {"amount_pesewas", kSale}}}},
            {"expected_total_pesewas", kSale}};
  for (int i = 0; i < 200; ++i)
    sale["lines"].push_back({{"variant_id", variant["id"]},
                             {"sell_unit_id", variant["units"][0]["id"]},
                             {"qty_milli", 1'000'000'000},
                             {"line_discount_pesewas", 0}});
  std::string today;
  for (int i = 0; i < 50; ++i) {
    auto r = call("POST", "/api/sales", sale.dump(), "big-sale-" + std::to_string(i));
    ASSERT_EQ(r.status, 201) << r.body;
    today = json::parse(r.body).value("business_date", "");
  }
  ASSERT_FALSE(today.empty());
  auto closed = call("POST", "/api/cashups/" + today + "/close",
                     R"({"opening_float_pesewas":0,"counted_cash_pesewas":0,"counted_momo_pesewas":0,)"
                     R"("note":"counted"})");
  EXPECT_EQ(closed.status, 400) << closed.body;
  EXPECT_EQ(closed.Code(), "amount_too_large");
  EXPECT_EQ(closed.Message(), "That amount is too large.");
  EXPECT_EQ(QuerySQL(shop.dir().path() + "/tavro.db", "SELECT count(*) FROM cash_up"), "0");
  for (const char* target :
       {"/api/cashups/today", "/api/reports/sales", "/api/reports/profit", "/api/dashboard"}) {
    auto r = call("GET", target);
    EXPECT_EQ(r.status, 400) << target << ": " << r.body;
    EXPECT_EQ(r.Code(), "amount_too_large") << target;
  }
}

}  // namespace
}  // namespace tavro::testing
