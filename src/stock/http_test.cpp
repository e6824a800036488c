// The stock routes behind the real signed-in guard and role guards, served
// on a loopback port and driven over HTTP.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "stock/fixture_test.hpp"
#include "stock/handler.hpp"
#include "testkit/routes.hpp"

namespace tavro::stock {
namespace {

using testing::In;
using testing::StockDB;

// Every test starts with a fresh shop: one live session per role, and one variant with no stock,
// sold by the piece at 250 pesewas.
class StockHTTP : public ::testing::Test {
 protected:
  StockHTTP() {
    owner = SignIn("Owner", "owner");
    manager = SignIn("Manager", "manager");
    cashier = SignIn("Cashier", "cashier");
    vid = t.Variant(t.Product(), "", 0, 0, 0);
    t.Unit(vid, "piece", 1'000, 250, true);
  }

  // A live session for a new account; gives its cookie.
  std::string SignIn(const std::string& name, const std::string& role) {
    return http_.SignIn(t.User(name, role));
  }
  testkit::Reply Do(const std::string& cookie, const std::string& method, const std::string& target,
                    const std::string& body = "") {
    return http_.Send(cookie, method, target, body);
  }

  // The order of these three matters. The handler takes the service from t, and the server takes
  // t's pool and clock and mounts handler_'s routes, so each must be built after what it uses.
  // Destruction runs the other way, which ends the server first.
  StockDB t;
  Handler handler_{t.svc()};
  testkit::RoutesServer http_{t.pool(), t.clock(), [this](api::Router& api) { handler_.Routes(api); }};
  std::string owner, manager, cashier, vid;
};

// Four pieces at a cost of 150 are worth 600 at cost and, at 250 each, 1'000 at price. For a
// cashier the cost fields must be absent from rows and totals, not zero, while the price values
// stay.
TEST_F(StockHTTP, CashiersSeeNoCosts) {
  ASSERT_EQ(Do(manager, "POST", "/api/stock/opening",
               R"({"variant_id":")" + vid + R"(","qty_milli":4000,"cost_pesewas_per_base":150})")
                .status,
            201);
  auto full = Do(manager, "GET", "/api/stock");
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(full.json["rows"][0]["avg_cost_pesewas_per_base"], 150);
  EXPECT_EQ(full.json["rows"][0]["value_at_cost_pesewas"], 600);
  EXPECT_EQ(full.json["totals"]["value_at_cost_pesewas"], 600);

  // low_only=0 and an empty q filter nothing, so the row is still listed.
  auto lean = Do(cashier, "GET", "/api/stock?low_only=0&q=");
  ASSERT_EQ(lean.status, 200);
  ASSERT_EQ(lean.json["rows"].size(), 1u);
  EXPECT_FALSE(lean.json["rows"][0].contains("avg_cost_pesewas_per_base"));
  EXPECT_FALSE(lean.json["rows"][0].contains("value_at_cost_pesewas"));
  EXPECT_EQ(lean.json["rows"][0]["value_at_price_pesewas"], 1'000);
  EXPECT_EQ(lean.json["rows"][0]["on_hand_display"], "4 pieces");
  EXPECT_FALSE(lean.json["totals"].contains("value_at_cost_pesewas"));
  EXPECT_EQ(lean.json["totals"]["value_at_price_pesewas"], 1'000);

  // Without a cookie the request is stopped by the sign-in guard, ahead of any role check.
  EXPECT_EQ(Do("", "GET", "/api/stock").Code(), "no_session");
}

TEST_F(StockHTTP, RoleGuards) {
  struct Case {
    std::string* who;
    const char* method;
    std::string target;
    int want;
  };
  // Sent with every POST in the table, even to routes that expect other fields: the role guard
  // must answer 403 before a body is decoded, and rebuild does not decode one.
  const std::string opening = R"({"variant_id":")" + vid + R"(","qty_milli":1000,"cost_pesewas_per_base":1})";
  for (const Case& c : std::vector<Case>{
           {&cashier, "POST", "/api/stock/opening", 403},
           {&cashier, "POST", "/api/stock/adjustments", 403},
           {&cashier, "GET", "/api/variants/" + vid + "/movements", 403},
           {&manager, "POST", "/api/stock/rebuild", 403},
           {&cashier, "POST", "/api/stock/rebuild", 403},
           {&owner, "POST", "/api/stock/rebuild", 200},
           {&manager, "GET", "/api/variants/" + vid + "/movements", 200},
       }) {
    auto r = Do(*c.who, c.method, c.target, std::string(c.method) == "POST" ? opening : "");
    EXPECT_EQ(r.status, c.want) << c.method << " " << c.target;
    if (c.want == 403) {
      EXPECT_EQ(r.Code(), "forbidden");
    }
  }
  // The refused opening carried a valid body, so an empty ledger shows that the guard stopped it
  // before the service ran.
  EXPECT_EQ(t.Count("stock_movement"), 0);
  // The one variant is checked, and with no stock and no movements there is nothing to fix.
  auto rebuilt = Do(owner, "POST", "/api/stock/rebuild", "{}");
  EXPECT_EQ(rebuilt.json, nlohmann::ordered_json::parse(R"({"checked":1,"fixed":[]})"));
}

TEST_F(StockHTTP, MovementsAndAdjustments) {
  auto opened = Do(owner, "POST", "/api/stock/opening",
                   R"({"variant_id":")" + vid + R"(","qty_milli":5000,"cost_pesewas_per_base":20})");
  ASSERT_EQ(opened.status, 201);
  EXPECT_EQ(opened.json["type"], "opening");
  EXPECT_EQ(opened.json["created_by_name"], "Owner");
  // An opening refers to no other record, and the missing reference is sent as null.
  EXPECT_TRUE(opened.json["ref_type"].is_null());
  EXPECT_EQ(opened.json["created_at"], "2025-06-15T15:06:40Z");

  // A count gives the quantity found, not the change: counting 0 with 5'000 on hand books -5'000
  // and leaves 0.
  auto counted = Do(manager, "POST", "/api/stock/adjustments",
                    R"({"variant_id":")" + vid + R"(","kind":"count","qty_milli":0,"reason":"stolen"})");
  ASSERT_EQ(counted.status, 201);
  EXPECT_EQ(counted.json["qty_milli"], -5'000);
  EXPECT_EQ(counted.json["balance_after_milli"], 0);

  // The extra "note" is the only thing wrong with this body: unknown fields are refused, not
  // ignored.
  EXPECT_EQ(Do(manager, "POST", "/api/stock/adjustments",
               R"({"variant_id":")" + vid + R"(","kind":"add","qty_milli":1,"reason":"x","note":"y"})")
                .Code(),
            "bad_json");

  const std::string movements = "/api/variants/" + vid + "/movements";
  struct Case {
    std::string query;
    int status;
    std::size_t rows;
    std::string code;
  };
  // The ledger holds two rows here, the opening and the count. An empty limit means the default,
  // and -1 is raised to 1. %2B is an encoded plus sign, which parseInt accepts. The run of nines
  // does not fit 64 bits, so it is refused rather than cut down to the maximum.
  for (const Case& c : std::vector<Case>{{"", 200, 2, ""},
                                         {"?limit=", 200, 2, ""},
                                         {"?limit=-1", 200, 1, ""},
                                         {"?limit=%2B1", 200, 1, ""},
                                         {"?limit=abc", 400, 0, "invalid_limit"},
                                         {"?limit=1.5", 400, 0, "invalid_limit"},
                                         {"?limit=99999999999999999999", 400, 0, "invalid_limit"},
                                         {"?before=nope", 404, 0, "movement_not_found"}}) {
    auto r = Do(manager, "GET", movements + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.Code(), c.code) << c.query;
    // An error reply is not a list, so rows are counted only on success.
    if (c.status == 200) {
      EXPECT_EQ(r.json.size(), c.rows) << c.query;
    }
  }
  // The cursor row itself is left out, so the page after the newest holds just the opening, with
  // its own balance of 5'000. The clock stands still, so both rows share created_at and the id
  // alone decides which is newer.
  auto newest = Do(manager, "GET", movements + "?limit=1");
  auto older = Do(manager, "GET", movements + "?before=" + newest.json[0]["id"].get<std::string>());
  ASSERT_EQ(older.json.size(), 1u);
  EXPECT_EQ(older.json[0]["balance_after_milli"], 5'000);

  // An unknown variant is a 404, while a known one without movements gives an empty array, never
  // null.
  auto unknown = Do(manager, "GET", "/api/variants/nope/movements");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.Code(), "variant_not_found");
  auto none = Do(manager, "GET", "/api/variants/" + t.Variant(t.Product()) + "/movements");
  EXPECT_TRUE(none.json.is_array());
  EXPECT_TRUE(none.json.empty());
}

}  // namespace
}  // namespace tavro::stock
