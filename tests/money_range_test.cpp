// Money is a signed 64-bit count of pesewas. No write may take a balance, or
// a sum under it, past that range; and figures stored past it by an earlier
// build (or by hand) must not stop any read from answering.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shop.hpp"
#include "sqlite.hpp"

namespace tavro::testing {
namespace {

using json = nlohmann::json;

// Just below the top of the range: 2^63 - 1 is 9223372036854775807.
constexpr const char* kNearTop = "9223372036854770000";

TEST(MoneyRange, WritesPastTheRangeAreRefusedAndReadsStillAnswer) {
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

  // Figures already stored past the range: every read still answers, and
  // a collection, which brings the balance down, is still taken.
  ExecSQL(db, std::string("UPDATE payment SET amount_pesewas = ") + kNearTop + " WHERE method = 'credit';" +
                  "UPDATE sale SET total_pesewas = " + kNearTop + ", subtotal_pesewas = " + kNearTop + ";" +
                  "UPDATE purchase SET total_pesewas = " + kNearTop);
  const std::vector<std::string> reads = {"/api/customers",
                                          "/api/customers/" + esi_id,
                                          "/api/customers/" + esi_id + "/statement",
                                          "/api/customers/" + esi_id + "/open-sales",
                                          "/api/suppliers",
                                          "/api/suppliers/" + sid,
                                          "/api/reports/debtors",
                                          "/api/reports/creditors",
                                          "/api/reports/sales",
                                          "/api/reports/profit",
                                          "/api/dashboard",
                                          "/api/sales"};
  for (const std::string& target : reads) {
    auto r = call("GET", target);
    EXPECT_EQ(r.status, 200) << target << ": " << r.body;
  }
  auto collected = call("POST", "/api/customers/" + esi_id + "/payments",
                        R"({"method":"cash","amount_pesewas":500})", "range-pay-0001");
  EXPECT_EQ(collected.status, 201) << collected.body;
  auto more = call("POST", "/api/sales", sale.dump(), "range-sale-0004");
  EXPECT_EQ(more.status, 400) << more.body;
}

}  // namespace
}  // namespace tavro::testing
