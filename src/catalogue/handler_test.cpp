/*
 * Drives the catalogue's HTTP routes through a test shop and checks statuses, error codes and JSON
 * bodies as an owner, a manager and a cashier get them. GoogleTest builds a new fixture for each
 * test, and its constructor mounts the handler's routes before the test makes a call. Products are
 * seeded through the service rather than the routes, so a test starts from known rows, then calls
 * the routes and compares the replies or counts rows in the database.
 */
#include "catalogue/handler.hpp"

#include <gtest/gtest.h>

#include "catalogue/fixture_test.hpp"
#include "catalogue/requests.hpp"
#include "db/tx.hpp"
#include "testkit/result.hpp"

namespace tavro::catalogue {
namespace {

using nlohmann::json;

class CatalogueRoutes : public ::testing::Test {
 protected:
  CatalogueRoutes() {
    shop_.Serve([this](api::Router& r) { handler_.Routes(r); });
  }

  // The order of these two matters: handler_ is built from shop_.catalogue, so shop_ has to be
  // constructed first and destroyed last.
  testing::Shop shop_;
  Handler handler_{shop_.catalogue};

  // A product with one unnamed variant sold by the piece (default) and the
  // pack, made straight through the service.
  Product Seed(std::string name = "Cola") {
    NewProduct p;
    p.name = std::move(name);
    p.base_unit = "piece";
    // Sizes are thousandths of a piece: the pack's 6000 is six pieces, priced at 800 pesewas
    // against 6 x 150 = 900 for singles.
    p.variants = {NewVariant{
        "", std::nullopt, 0, {NewUnit{"piece", 1000, 150, true}, NewUnit{"pack", 6000, 800, false}}}};
    // The empty actor stands for no user. EXPECT_THAT is used below because an ASSERT macro can't
    // be used in a function that returns a value.
    auto r =
        db::WithTx(shop_.pool(), [&](db::Conn& tx) { return shop_.catalogue.CreateProductTx(tx, "", p); });
    EXPECT_THAT(r, testkit::IsOk());
    return r.value_or(Product{});
  }
};

TEST_F(CatalogueRoutes, CostsAreLeftOutForCashiersOnly) {
  const Product p = Seed();
  // A second product makes the list check cover more than one entry.
  Seed("Fanta");
  for (const char* role : {"owner", "manager", "cashier"}) {
    // Comparing through string_view compares the text; two const char* would compare addresses.
    const bool sees = std::string_view(role) != "cashier";
    const testing::Reply one = shop_.Call(role, "GET", "/api/products/" + p.id);
    ASSERT_EQ(one.status, 200) << role;
    ASSERT_EQ(one.json["variants"].size(), 1u);
    // For a cashier the key itself must be missing; a null or zero cost would still fail this
    // check.
    EXPECT_EQ(one.json["variants"][0].contains("avg_cost_pesewas_per_base"), sees) << role;
    EXPECT_EQ(one.json["variants"][0]["units"][0]["price_pesewas"], 150) << role;

    const testing::Reply list = shop_.Call(role, "GET", "/api/products");
    ASSERT_EQ(list.status, 200) << role;
    ASSERT_EQ(list.json.size(), 2u);
    for (const auto& prod : list.json) {
      for (const auto& v : prod["variants"]) EXPECT_EQ(v.contains("avg_cost_pesewas_per_base"), sees) << role;
    }
  }
  // Reading is open to cashiers, so an unknown id gets as far as the lookup and fails there, not
  // on the role.
  EXPECT_EQ(shop_.Call("cashier", "GET", "/api/products/nope").Code(), "product_not_found");
}

TEST_F(CatalogueRoutes, CashiersMayNotWrite) {
  const Product p = Seed();
  const std::string v = "/api/variants/" + p.variants[0].id;
  const std::string u = "/api/units/" + p.variants[0].units[0].id;
  const std::pair<const char*, std::string> writes[] = {
      {"POST", "/api/categories"},
      {"PUT", "/api/categories/x"},
      {"PUT", "/api/products/" + p.id},
      {"POST", "/api/products/" + p.id + "/variants"},
      {"PUT", v},
      {"POST", v + "/units"},
      {"POST", v + "/units/copy"},
      {"PUT", u},
  };
  for (const auto& [method, path] : writes) {
    // One body goes to each route, even to units/copy, whose own body is from_variant_id, so the
    // 403 has to come from the role and not from the body.
    const testing::Reply r = shop_.Call("cashier", method, path, R"({"name":"Changed","active":true})");
    EXPECT_EQ(r.status, 403) << method << " " << path;
    EXPECT_EQ(r.Code(), "forbidden") << method << " " << path;
  }
  EXPECT_EQ(shop_.Count("SELECT COUNT(*) FROM category"), 0);
  // The one entry left is the product.create that Seed wrote. Sign-in and user creation entries
  // are filtered out, so a refused write that still left an audit entry would raise the count to
  // 2.
  EXPECT_EQ(shop_.Count(
                "SELECT COUNT(*) FROM audit_log WHERE action NOT LIKE 'auth.%' AND action <> 'user.create'"),
            1);
}

TEST_F(CatalogueRoutes, BodiesAreStrictAndReplaceEveryField) {
  const testing::Reply empty = shop_.Call("manager", "GET", "/api/categories");
  EXPECT_EQ(empty.status, 200);
  // An empty list has to be [] and not null.
  EXPECT_EQ(json(empty.json), json::array());

  // An unknown key and a body cut off halfway give the same code.
  EXPECT_EQ(shop_.Call("manager", "POST", "/api/categories", R"({"name":"Drinks","colour":"red"})").Code(),
            "bad_json");
  EXPECT_EQ(shop_.Call("manager", "POST", "/api/categories", R"({"name":)").Code(), "bad_json");
  const testing::Reply made = shop_.Call("manager", "POST", "/api/categories", R"({"name":" Drinks "})");
  ASSERT_EQ(made.status, 201);
  // Compared as nlohmann::json, which sorts its keys, so key order plays no part. The id is
  // generated, so it is taken from the reply itself. The name comes back trimmed.
  EXPECT_EQ(json(made.json), (json{{"id", made.json["id"]}, {"name", "Drinks"}, {"active", true}}));
  const std::string id = made.json["id"];

  // Only the name: `active` is false, so the category goes inactive.
  const testing::Reply renamed =
      shop_.Call("manager", "PUT", "/api/categories/" + id, R"({"name":"Soft drinks"})");
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.json["active"], false);
  EXPECT_EQ(shop_.Call("manager", "GET", "/api/categories").json.size(), 0u);
  // Here "yes" does not count as true: the inactive category stays hidden until the parameter is
  // 1.
  EXPECT_EQ(shop_.Call("manager", "GET", "/api/categories?include_inactive=yes").json.size(), 0u);
  EXPECT_EQ(shop_.Call("manager", "GET", "/api/categories?include_inactive=1").json.size(), 1u);

  // The same for a product: it goes inactive and loses its aliases.
  const Product p = Seed();
  // Gives the product an alias first, so that the PUT below has one to remove.
  ASSERT_TRUE(
      shop_.catalogue.UpdateProduct("", p.id, ProductUpdate{"Cola", std::nullopt, false, true, {"Coke"}}));
  const testing::Reply prod =
      shop_.Call("owner", "PUT", "/api/products/" + p.id, R"({"name":"Cola Classic"})");
  ASSERT_EQ(prod.status, 200);
  EXPECT_EQ(prod.json["name"], "Cola Classic");
  EXPECT_EQ(prod.json["active"], false);
  EXPECT_EQ(json(prod.json["aliases"]), json::array());
  // The base unit is fixed at creation, so an update that carries it is refused like an unknown
  // key.
  EXPECT_EQ(shop_.Call("owner", "PUT", "/api/products/" + p.id, R"({"name":"X","base_unit":"kg"})").Code(),
            "bad_json");
}

TEST_F(CatalogueRoutes, VariantAndUnitRoutes) {
  const Product p = Seed();
  const std::string variant = p.variants[0].id;
  const std::string piece = p.variants[0].units[0].id;

  // The default unit sent without is_default and active.
  const testing::Reply def = shop_.Call("manager", "PUT", "/api/units/" + piece,
                                        R"({"name":"piece","factor_milli":1000,"price_pesewas":160})");
  EXPECT_EQ(def.status, 409);
  EXPECT_EQ(def.Code(), "default_unit");

  // The seeded variant has no name yet, so a second one beside it is refused. The same request
  // shape succeeds below once the first is called "500ml".
  EXPECT_EQ(
      shop_
          .Call(
              "manager", "POST", "/api/products/" + p.id + "/variants",
              R"({"name":"1L","units":[{"name":"piece","factor_milli":1000,"price_pesewas":1,"is_default":true}]})")
          .Code(),
      "name_first_variant");
  const testing::Reply named = shop_.Call("manager", "PUT", "/api/variants/" + variant,
                                          R"({"name":"500ml","sku":"C-500","active":true})");
  ASSERT_EQ(named.status, 200);
  EXPECT_EQ(named.json["sku"], "C-500");
  const testing::Reply added = shop_.Call(
      "manager", "POST", "/api/products/" + p.id + "/variants",
      R"({"name":"1L","units":[{"name":"piece","factor_milli":1000,"price_pesewas":250,"is_default":true}]})");
  ASSERT_EQ(added.status, 201);
  EXPECT_EQ(added.json["name"], "1L");
  EXPECT_EQ(added.json["sku"], nullptr);
  const std::string litre = added.json["id"];

  // A variant can't be the source of its own units.
  const testing::Reply same = shop_.Call("manager", "POST", "/api/variants/" + litre + "/units/copy",
                                         json{{"from_variant_id", litre}}.dump());
  EXPECT_EQ(same.status, 400);
  EXPECT_EQ(same.Code(), "invalid_copy");
  // The source has piece and pack, and the target already has a piece, so just the pack is copied,
  // and not as a default.
  const testing::Reply copied = shop_.Send("manager", "POST", "/api/variants/" + litre + "/units/copy",
                                           json{{"from_variant_id", variant}});
  ASSERT_EQ(copied.status, 201);
  ASSERT_EQ(copied.json.size(), 1u);
  EXPECT_EQ(copied.json[0]["name"], "pack");
  EXPECT_EQ(copied.json[0]["is_default"], false);
  // A repeat finds both names present: it still succeeds, with an empty list.
  const testing::Reply none = shop_.Send("manager", "POST", "/api/variants/" + litre + "/units/copy",
                                         json{{"from_variant_id", variant}});
  EXPECT_EQ(none.status, 201);
  EXPECT_EQ(json(none.json), json::array());

  const testing::Reply unit =
      shop_.Call("owner", "POST", "/api/variants/" + litre + "/units",
                 R"({"name":"crate","factor_milli":24000,"price_pesewas":5000,"is_default":true})");
  ASSERT_EQ(unit.status, 201);
  EXPECT_EQ(unit.json["is_default"], true);
  // A left-out sku clears it; a left-out reorder level is 0.
  const testing::Reply cleared =
      shop_.Call("manager", "PUT", "/api/variants/" + variant, R"({"name":"500ml","active":true})");
  EXPECT_EQ(cleared.json["sku"], nullptr);
}

}  // namespace
}  // namespace tavro::catalogue
