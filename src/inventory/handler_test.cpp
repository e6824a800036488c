#include "catalogue/handler.hpp"

#include <gtest/gtest.h>

#include "catalogue/fixture_test.hpp"
#include "inventory/inventory.hpp"

namespace tavro::inventory {
namespace {

using nlohmann::json;

// Product creation served beside the catalogue routes, as the API mounts them.
class ProductRoutes : public ::testing::Test {
 protected:
  ProductRoutes() {
    shop_.Serve([this](api::Router& r) {
      catalogue_.Routes(r);
      inventory_.Routes(r);
    });
  }

  catalogue::testing::Shop shop_;
  stock::Service stock_{shop_.pool(), shop_.clock};
  Service svc_{shop_.pool(), shop_.catalogue, stock_};
  catalogue::Handler catalogue_{shop_.catalogue};
  Handler inventory_{svc_};
};

const json kTwoVariants = json::parse(R"({
  "name": "Cola",
  "base_unit": "piece",
  "aliases": ["Coke"],
  "variants": [
    {"name": "500ml", "sku": "COLA-500", "reorder_level_milli": 12000,
     "units": [{"name": "bottle", "factor_milli": 1000, "price_pesewas": 700, "is_default": true},
               {"name": "crate", "factor_milli": 24000, "price_pesewas": 15000}],
     "opening": {"qty_milli": 48000, "cost_pesewas_per_base": 520}},
    {"name": "1.5L",
     "units": [{"name": "bottle", "factor_milli": 1000, "price_pesewas": 1500, "is_default": true}],
     "opening": null}
  ]
})");

TEST_F(ProductRoutes, AManagerCreatesAndACashierReadsWithoutCosts) {
  const catalogue::testing::Reply made = shop_.Send("manager", "POST", "/api/products", kTwoVariants);
  ASSERT_EQ(made.status, 201) << made.body.dump();
  const json& small = made.body["variants"][1];
  ASSERT_EQ(small["name"], "500ml");
  EXPECT_EQ(small["on_hand_milli"], 48000);
  EXPECT_EQ(small["avg_cost_pesewas_per_base"], 520);
  EXPECT_EQ(small["has_movements"], true);
  EXPECT_EQ(small["units"].size(), 2u);
  EXPECT_EQ(made.body["variants"][0]["on_hand_milli"], 0);
  EXPECT_EQ(made.body["aliases"], json::array({"Coke"}));
  const std::string id = made.body["id"];

  const catalogue::testing::Reply read = shop_.Call("cashier", "GET", "/api/products/" + id);
  ASSERT_EQ(read.status, 200);
  for (const json& v : read.body["variants"]) {
    EXPECT_FALSE(v.contains("avg_cost_pesewas_per_base"));
    EXPECT_TRUE(v.contains("on_hand_milli"));
  }
  const catalogue::testing::Reply refused = shop_.Send("cashier", "POST", "/api/products", kTwoVariants);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.code(), "forbidden");

  // A PUT with only the name deactivates the product and drops its aliases.
  const catalogue::testing::Reply put =
      shop_.Call("manager", "PUT", "/api/products/" + id, R"({"name":"Cola"})");
  ASSERT_EQ(put.status, 200);
  EXPECT_EQ(put.body["active"], false);
  EXPECT_EQ(put.body["aliases"], json::array());
  EXPECT_EQ(shop_.Call("cashier", "GET", "/api/products").body, json::array());
}

TEST_F(ProductRoutes, AFailedOpeningLeavesNoProduct) {
  json half = kTwoVariants;
  half["variants"][1]["opening"] = {{"qty_milli", 2500}, {"cost_pesewas_per_base", 300}};
  const catalogue::testing::Reply r = shop_.Send("owner", "POST", "/api/products", half);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.code(), "whole_pieces");
  EXPECT_EQ(shop_.Call("owner", "GET", "/api/products?include_inactive=1").body, json::array());
  EXPECT_EQ(shop_.Count("SELECT COUNT(*) FROM stock_movement"), 0);
  EXPECT_EQ(shop_.Count("SELECT COUNT(*) FROM variant"), 0);
}

TEST_F(ProductRoutes, UnknownKeysAreRefused) {
  json extra = kTwoVariants;
  extra["variants"][0]["opening"]["cost"] = 1;
  EXPECT_EQ(shop_.Send("owner", "POST", "/api/products", extra).code(), "bad_json");
  extra = kTwoVariants;
  extra["colour"] = "red";
  EXPECT_EQ(shop_.Send("owner", "POST", "/api/products", extra).code(), "bad_json");
  extra = kTwoVariants;
  extra["variants"][0]["opening"]["qty_milli"] = 1.5;
  EXPECT_EQ(shop_.Send("owner", "POST", "/api/products", extra).code(), "bad_json");
  EXPECT_EQ(shop_.Count("SELECT COUNT(*) FROM product"), 0);
}

}  // namespace
}  // namespace tavro::inventory
