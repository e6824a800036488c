/*
 * Sends product and import requests through the mounted routes and checks the status, the error
 * code, the JSON and what the database holds afterwards. The fixture serves the catalogue's and
 * the inventory's routes from one test shop, so a product made through one can be read, changed
 * and listed through the other. Roles matter throughout: owners and managers may write, while a
 * cashier is refused. The template test also calls the inventory routes on a router of its own, to
 * compare exact bytes and headers.
 */
#include "catalogue/handler.hpp"

#include <gtest/gtest.h>

#include "catalogue/fixture_test.hpp"
#include "inventory/inventory.hpp"
#include "users/auth.hpp"

namespace tavro::inventory {
namespace {

using nlohmann::json;

// Product creation served beside the catalogue routes, as the API mounts them.
class ProductRoutes : public ::testing::Test {
 protected:
  // The body runs after all members are built, so the lambda may use the two handlers although
  // they are declared below shop_.
  ProductRoutes() {
    shop_.Serve([this](api::Router& r) {
      catalogue_.Routes(r);
      inventory_.Routes(r);
    });
  }

  // Members are built in the order they are declared: the services take their pool and clock from
  // shop_, svc_ takes stock_, and the handlers take the services. Keep that order when adding one.
  catalogue::testing::Shop shop_;
  stock::Service stock_{shop_.pool(), shop_.clock};
  Service svc_{shop_.pool(), shop_.catalogue, stock_};
  catalogue::Handler catalogue_{shop_.catalogue};
  Handler inventory_{svc_};
};

// Quantities are in thousandths of the base unit: the opening of 48000 is 48 pieces, and the
// crate's factor of 24000 is 24 of them. The second variant's null opening stands for no opening
// stock.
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
  ASSERT_EQ(made.status, 201) << made.json.dump();
  // The answer does not keep the order of the request: 1.5L was posted second but comes first, so
  // 500ml is at index 1.
  const json& small = made.json["variants"][1];
  ASSERT_EQ(small["name"], "500ml");
  EXPECT_EQ(small["on_hand_milli"], 48000);
  EXPECT_EQ(small["avg_cost_pesewas_per_base"], 520);
  EXPECT_EQ(small["has_movements"], true);
  EXPECT_EQ(small["units"].size(), 2u);
  EXPECT_EQ(made.json["variants"][0]["on_hand_milli"], 0);
  EXPECT_EQ(json(made.json["aliases"]), json::array({"Coke"}));
  const std::string id = made.json["id"];

  const catalogue::testing::Reply read = shop_.Call("cashier", "GET", "/api/products/" + id);
  ASSERT_EQ(read.status, 200);
  for (const auto& v : read.json["variants"]) {
    // For a cashier the cost key is left out altogether, not sent as null or zero.
    EXPECT_FALSE(v.contains("avg_cost_pesewas_per_base"));
    EXPECT_TRUE(v.contains("on_hand_milli"));
  }
  const catalogue::testing::Reply refused = shop_.Send("cashier", "POST", "/api/products", kTwoVariants);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.Code(), "forbidden");

  // A PUT with only the name deactivates the product and drops its aliases.
  const catalogue::testing::Reply put =
      shop_.Call("manager", "PUT", "/api/products/" + id, R"({"name":"Cola"})");
  ASSERT_EQ(put.status, 200);
  EXPECT_EQ(put.json["active"], false);
  EXPECT_EQ(json(put.json["aliases"]), json::array());
  EXPECT_EQ(json(shop_.Call("cashier", "GET", "/api/products").json), json::array());
}

// The second variant's opening of 2500 is 2.5 pieces, which a product counted in pieces cannot
// have. The first variant's opening is valid, so the counts also show that a good part of the
// request is not kept.
TEST_F(ProductRoutes, AFailedOpeningLeavesNoProduct) {
  json half = kTwoVariants;
  half["variants"][1]["opening"] = {{"qty_milli", 2500}, {"cost_pesewas_per_base", 300}};
  const catalogue::testing::Reply r = shop_.Send("owner", "POST", "/api/products", half);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Code(), "whole_pieces");
  // Inactive products are asked for too, so one left behind but hidden from the usual list would
  // still show.
  EXPECT_EQ(json(shop_.Call("owner", "GET", "/api/products?include_inactive=1").json), json::array());
  EXPECT_EQ(shop_.Count("SELECT COUNT(*) FROM stock_movement"), 0);
  EXPECT_EQ(shop_.Count("SELECT COUNT(*) FROM variant"), 0);
}

// Starts each request from a new copy of the valid body, so that one thing alone can be the reason
// for the refusal: an unknown key deep inside, an unknown key at the top, and a fraction where a
// whole number is expected.
TEST_F(ProductRoutes, UnknownKeysAreRefused) {
  json extra = kTwoVariants;
  extra["variants"][0]["opening"]["cost"] = 1;
  EXPECT_EQ(shop_.Send("owner", "POST", "/api/products", extra).Code(), "bad_json");
  extra = kTwoVariants;
  extra["colour"] = "red";
  EXPECT_EQ(shop_.Send("owner", "POST", "/api/products", extra).Code(), "bad_json");
  extra = kTwoVariants;
  extra["variants"][0]["opening"]["qty_milli"] = 1.5;
  EXPECT_EQ(shop_.Send("owner", "POST", "/api/products", extra).Code(), "bad_json");
  EXPECT_EQ(shop_.Count("SELECT COUNT(*) FROM product"), 0);
}

// A separate copy of the bytes ImportTemplate returns, so a change to the template has to be made
// here as well, and in the counts expected below.
constexpr std::string_view kTemplate =
    "\xEF\xBB\xBF"
    "product,variant,category,base_unit,sku,unit,factor,price,default,opening_qty,opening_cost,reorder_level,"
    "aliases\r\n"
    "Sunrise Cocoa Drink 400g,,Beverages,piece,,piece,1,12.00,yes,53,10.00,24,\r\n"
    "Sunrise Cocoa Drink 400g,,Beverages,piece,,carton,24,270.00,,,,,\r\n"
    "Rice,,Grains,kg,,bag,1,15.00,yes,,,,\r\n"
    "Rice,,Grains,kg,,half-kg,0.5,8.00,,,,,\r\n"
    "Zesta Orange Soda,350ml,Beverages,piece,,piece,1,5.00,yes,,,,\r\n"
    "Zesta Orange Soda,500ml,Beverages,piece,,piece,1,7.00,yes,,,,\r\n";

TEST_F(ProductRoutes, TheTemplateIsAFixedDownload) {
  // The bytes and headers, through the mounted route and its guard.
  api::Router root;
  // Mounted on a bare router, the path has no /api prefix and no login takes place. WithUser puts
  // a manager on the request instead, which is what lets it past the role guard.
  inventory_.Routes(root);
  const httpx::Handler h = root.Build();
  httpx::Request r;
  r.method = "GET";
  r.target = r.path = "/import/template.csv";
  users::WithUser(r, users::User{.id = "m", .name = "M", .role = users::Role::Manager, .active = true});
  httpx::Response w;
  h(r, w);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.Header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(w.Header("Content-Disposition"), "attachment; filename=\"tavro-catalogue-template.csv\"");
  EXPECT_EQ(w.body, kTemplate);

  EXPECT_EQ(shop_.Call("owner", "GET", "/api/import/template.csv").status, 200);
  const catalogue::testing::Reply cashier = shop_.Call("cashier", "GET", "/api/import/template.csv");
  EXPECT_EQ(cashier.status, 403);
  EXPECT_EQ(cashier.Code(), "forbidden");
}

TEST_F(ProductRoutes, TheTemplatePostedBackImportsCleanly) {
  // Counted from the template's six lines: each is a unit, Cocoa and Rice have one variant each
  // and Orange Soda two, Beverages and Grains are the categories, and only the first line has an
  // opening quantity.
  const json summary = {
      {"products", 3}, {"variants", 4}, {"units", 6}, {"categories_created", 2}, {"opening_movements", 1}};
  const json dry = {{"csv", std::string(kTemplate)}, {"dry_run", true}};
  // Remembered rather than taken to be zero, since the check is that a dry run adds no entry.
  const std::int64_t entries = shop_.Count("SELECT COUNT(*) FROM audit_log");
  const catalogue::testing::Reply checked = shop_.Send("manager", "POST", "/api/import/catalogue", dry);
  ASSERT_EQ(checked.status, 200) << checked.json.dump();
  EXPECT_EQ(json(checked.json),
            (json{{"committed", false}, {"summary", summary}, {"errors", json::array()}}));
  EXPECT_EQ(shop_.Count("SELECT COUNT(*) FROM product"), 0);
  EXPECT_EQ(shop_.Count("SELECT COUNT(*) FROM category"), 0);
  EXPECT_EQ(shop_.Count("SELECT COUNT(*) FROM audit_log"), entries);

  // With Beverages in the shop already, one category is left to create.
  ASSERT_EQ(shop_.Send("owner", "POST", "/api/categories", {{"name", "beverages"}}).status, 201);
  json one = summary;
  // The shop's category is written in lower case and still matches the file's Beverages, which
  // leaves only Grains to be made.
  one["categories_created"] = 1;
  const catalogue::testing::Reply done =
      shop_.Send("owner", "POST", "/api/import/catalogue", {{"csv", std::string(kTemplate)}});
  ASSERT_EQ(done.status, 200) << done.json.dump();
  EXPECT_EQ(json(done.json), (json{{"committed", true}, {"summary", one}, {"errors", json::array()}}));
  EXPECT_EQ(shop_.Count("SELECT COUNT(*) FROM product"), 3);
  // Only the Cocoa line gives a reorder level, 24, stored as 24000, so this picks that one
  // variant; its opening of 53 is stored as 53000.
  EXPECT_EQ(shop_.Count("SELECT on_hand_milli FROM variant WHERE reorder_level_milli = 24000"), 53000);

  // Problems of the file are an answer, not a failure.
  const catalogue::testing::Reply again = shop_.Send("owner", "POST", "/api/import/catalogue", dry);
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.json["committed"], false);
  // The header is row 1, so the first product line is row 2.
  EXPECT_EQ(json(again.json["errors"][0]),
            (json{{"row", 2}, {"column", "product"}, {"message", "Already in the catalogue."}}));
}

TEST_F(ProductRoutes, TheImportBodyIsDecodedStrictly) {
  const catalogue::testing::Reply cashier =
      shop_.Send("cashier", "POST", "/api/import/catalogue", {{"csv", std::string(kTemplate)}});
  EXPECT_EQ(cashier.status, 403);
  EXPECT_EQ(cashier.Code(), "forbidden");

  // The bodies fail for a key that is not known, for a dry_run that is text, and for size: the
  // third has only known keys and valid JSON, but its csv is longer than a mebibyte.
  const json bodies[] = {
      {{"file", std::string(kTemplate)}, {"dry_run", true}},
      {{"csv", std::string(kTemplate)}, {"dry_run", "yes"}},
      {{"csv", "product,unit,factor,price\nTea,cup,1," + std::string(1 << 20, '9') + "\n"}},
  };
  for (const json& body : bodies) {
    const catalogue::testing::Reply r = shop_.Send("owner", "POST", "/api/import/catalogue", body);
    // The message shows 40 characters of the body, as the last one would flood the output.
    EXPECT_EQ(r.status, 400) << body.dump().substr(0, 40);
    EXPECT_EQ(r.Code(), "bad_json") << body.dump().substr(0, 40);
  }
  EXPECT_EQ(shop_.Count("SELECT COUNT(*) FROM product"), 0);
}

}  // namespace
}  // namespace tavro::inventory
