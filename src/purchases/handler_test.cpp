// The purchasing routes behind the real signed-in guard and role guard,
// served on a loopback port and driven over HTTP.
#include "purchases/handler.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "purchases/fixture_test.hpp"
#include "testkit/routes.hpp"

namespace tavro::purchases {
namespace {

using nlohmann::ordered_json;
using testing::PurchasesDB;

// Members are built in the order they are declared, and each needs the ones before it: the handler
// takes the service of the database fixture, the server takes its pool and clock and mounts the
// handler, and the three sign-ins need the running server. Keep this order when adding a member.
class PurchasesHTTP : public ::testing::Test {
 protected:
  using Reply = testkit::Reply;

  // Sends the request with an idempotency key when one is given.
  Reply Do(const std::string& cookie, const std::string& method, const std::string& target,
           const std::string& body = "", const std::string& key = "") {
    httpx::Headers h;
    if (!key.empty()) h.emplace("Idempotency-Key", key);
    // An empty cookie stands for a caller who is not signed in.
    return http_.Send(cookie, method, target, body, std::move(h));
  }

  PurchasesDB t;
  Handler handler_{t.svc()};
  testkit::RoutesServer http_{t.pool(), t.clock(), [this](api::Router& api) { handler_.Routes(api); }};
  std::string owner = http_.SignIn(t.owner.id), manager = http_.SignIn(t.manager.id),
              cashier = http_.SignIn(t.cashier.id);
};

// Uses ids that don't exist and bodies that lack required fields, so a 403 also shows that the
// guard answers before the handler looks anything up or reads the body.
TEST_F(PurchasesHTTP, CashiersGetTheRoleGuardOnEveryRoute) {
  const std::string sid = t.Supplier("A1 Traders");
  const std::pair<const char*, std::string> routes[] = {
      {"GET", "/api/suppliers"},
      {"POST", "/api/suppliers"},
      {"GET", "/api/suppliers/" + sid},
      {"PUT", "/api/suppliers/" + sid},
      {"POST", "/api/suppliers/" + sid + "/deactivate"},
      {"GET", "/api/suppliers/" + sid + "/statement"},
      {"POST", "/api/suppliers/" + sid + "/payments"},
      {"POST", "/api/supplier-payments/x/void"},
      {"GET", "/api/purchases"},
      {"GET", "/api/purchases/x"},
      {"POST", "/api/purchases"},
  };
  for (const auto& [method, path] : routes) {
    // The key is well formed, so a missing key can't be the reason for the refusal.
    auto r = Do(cashier, method, path, "{}", "key-12345678");
    EXPECT_EQ(r.status, 403) << method << " " << path;
    EXPECT_EQ(r.Code(), "forbidden") << method << " " << path;
    EXPECT_EQ(r.json["error"]["message"], "You don't have permission to do that.");
    // Without a session the answer is 401, not 403: signing in is checked before the role.
    EXPECT_EQ(Do("", method, path, "{}").status, 401) << method << " " << path;
  }
  // The same paths work for a manager, so the refusals above come from the role and not from the
  // routes.
  EXPECT_EQ(Do(manager, "GET", "/api/suppliers").status, 200);
  EXPECT_EQ(Do(manager, "GET", "/api/suppliers/" + sid + "/statement").status, 200);
}

TEST_F(PurchasesHTTP, SuppliersOverHTTP) {
  auto made = Do(owner, "POST", "/api/suppliers", R"({"name":" Kofi Ltd ","phone":"024"})");
  ASSERT_EQ(made.status, 201) << made.body;
  std::vector<std::string> keys;
  // The JSON type keeps its keys in order, so this fixes the order of the fields as well as their
  // names.
  for (const auto& [k, v] : made.json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "phone", "active", "balance_pesewas",
                                            "last_payment_at", "days_since_last_payment", "created_at"}));
  const std::string id = made.json["id"];
  // A field the body type doesn't know is an error and is not dropped silently.
  EXPECT_EQ(Do(owner, "POST", "/api/suppliers", R"({"name":"X","phone":"","email":"a@b"})").Code(),
            "bad_json");
  // An update replaces the whole supplier: leaving the phone out clears the "024" from the create,
  // it does not keep it.
  auto no_phone = Do(owner, "PUT", "/api/suppliers/" + id, R"({"name":"Kofi Ltd"})");
  EXPECT_EQ(no_phone.status, 200) << no_phone.body;
  EXPECT_EQ(no_phone.json["phone"], "");
  // A missing name decodes as an empty one, so the naming rule refuses it and not the decoder.
  EXPECT_EQ(Do(owner, "PUT", "/api/suppliers/" + id, R"({"phone":"1"})").Code(), "invalid_name");
  EXPECT_EQ(Do(owner, "GET", "/api/suppliers/nobody").status, 404);

  // Deactivation takes nothing, white space, null or {}.
  for (const char* body : {R"({"force":true})", "[]", "{"})
    EXPECT_EQ(Do(owner, "POST", "/api/suppliers/" + id + "/deactivate", body).Code(), "bad_json") << body;
  EXPECT_EQ(Do(owner, "POST", "/api/suppliers/" + id + "/deactivate", "").status, 200);
  // The supplier is already inactive by now, so these calls also show that deactivating again
  // still answers 200.
  for (const char* body : {" \n", "null", "{}"})
    EXPECT_EQ(Do(owner, "POST", "/api/suppliers/" + id + "/deactivate", body).status, 200) << body;

  // The only supplier is inactive, and the list leaves such suppliers out unless asked.
  EXPECT_EQ(Do(owner, "GET", "/api/suppliers").json, ordered_json::array());
  EXPECT_EQ(Do(owner, "GET", "/api/suppliers?inactive=1").json.size(), 1u);
  // Only "1" sets the flag, so "true" gives the same empty list as no flag at all.
  EXPECT_EQ(Do(owner, "GET", "/api/suppliers?inactive=true").json, ordered_json::array());
  auto st = Do(owner, "GET", "/api/suppliers/" + id + "/statement");
  EXPECT_EQ(st.json["entries"], ordered_json::array());
  EXPECT_EQ(st.json["supplier"]["id"], id);
  EXPECT_EQ(Do(owner, "GET", "/api/purchases").json, ordered_json::array());
  // There is no month 13; a bad date is an error and not an empty list.
  EXPECT_EQ(Do(owner, "GET", "/api/purchases?from=2024-13-01").Code(), "invalid_date");
}

TEST_F(PurchasesHTTP, IdempotentCreates) {
  const auto item = t.AddItem("Rice");
  const std::string sid = t.Supplier("A1 Traders");
  const std::string pay = "/api/suppliers/" + sid + "/payments";
  // The key is checked before the body is read.
  for (const std::string& key : std::vector<std::string>{"", "1234567", "1234.5678", std::string(65, 'k')}) {
    // The body is broken too, so the code tells which check came first. The keys are in turn
    // missing, seven characters long, holding a dot, and 65 characters long.
    EXPECT_EQ(Do(owner, "POST", pay, "not json", key).Code(), "idempotency_key_required") << key;
    EXPECT_EQ(Do(owner, "POST", "/api/purchases", "not json", key).Code(), "idempotency_key_required") << key;
  }
  // Amounts are whole pesewas: a fraction and a number in quotes both fail in decoding, before the
  // payment rules see them.
  EXPECT_EQ(Do(owner, "POST", pay, R"({"method":"cash","amount_pesewas":12.5})", "key-00000001").Code(),
            "bad_json");
  EXPECT_EQ(Do(owner, "POST", pay, R"({"method":"cash","amount_pesewas":"5"})", "key-00000001").Code(),
            "bad_json");

  // A quantity of 3000 thousandths is 3 units; at 5000 pesewas each the supplier is owed 15000,
  // which the balances below build on.
  const std::string body = R"({"supplier_id":")" + sid + R"(","purchase_date":")" + t.Today() +
                           R"(","lines":[{"variant_id":")" + item.variant_id + R"(","sell_unit_id":")" +
                           item.unit_id + R"(","qty_milli":3000,"unit_cost_pesewas":5000}],"paid":null})";
  auto first = Do(manager, "POST", "/api/purchases", body, "key-00000002");
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(first.Header("Idempotent-Replay"), "");
  auto again = Do(manager, "POST", "/api/purchases", body, "key-00000002");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.Header("Idempotent-Replay"), "true");
  EXPECT_EQ(again.body, first.body);
  std::string changed = body;
  changed.replace(changed.find("3000"), 4, "4000");
  EXPECT_EQ(Do(manager, "POST", "/api/purchases", changed, "key-00000002").Code(), "idempotency_mismatch");
  // Same key and body, but another user: a key belongs to the user who first sent it, so the owner
  // does not get the manager's reply.
  EXPECT_EQ(Do(owner, "POST", "/api/purchases", body, "key-00000002").Code(), "idempotency_mismatch");
  // Four posts with this key, one stock movement: neither the replay nor the mismatches booked
  // anything.
  EXPECT_EQ(t.Int("SELECT COUNT(*) FROM stock_movement"), 1);
  EXPECT_EQ(Do(owner, "POST", "/api/purchases", R"({"lines":[{"qty_milli":1.5}]})", "key-00000003").Code(),
            "bad_json");

  // A payment's fingerprint holds the supplier: the same key and body for
  // another supplier is another request.
  const std::string other = t.Supplier("Other Ltd");
  const std::string pbody = R"({"method":"momo","amount_pesewas":5000,"momo_ref":"77"})";
  auto paid = Do(owner, "POST", pay, pbody, "key-00000004");
  ASSERT_EQ(paid.status, 201) << paid.body;
  // 15000 owed less the 5000 paid.
  EXPECT_EQ(paid.json["balance_after_pesewas"], 10000);
  auto replay = Do(owner, "POST", pay, pbody, "key-00000004");
  EXPECT_EQ(replay.status, 200);
  EXPECT_EQ(replay.Header("Idempotent-Replay"), "true");
  EXPECT_EQ(replay.body, paid.body);
  EXPECT_EQ(Do(owner, "POST", "/api/suppliers/" + other + "/payments", pbody, "key-00000004").Code(),
            "idempotency_mismatch");

  auto st = Do(owner, "GET", "/api/suppliers/" + sid + "/statement");
  // Entry 0 is the purchase and entry 1 the payment, whose note joins the method's label and the
  // reference.
  EXPECT_EQ(st.json["entries"][1]["note"], "MoMo 77");
  auto voided = Do(manager, "POST", "/api/supplier-payments/" + paid.json["id"].get<std::string>() + "/void",
                   R"({"reason":"typo"})");
  EXPECT_EQ(voided.status, 200) << voided.body;
  EXPECT_EQ(voided.json["voided"], true);
  // The voided 5000 is owed again: 10000 + 5000. The supplier was active all along, so the reply
  // leaves the reactivated field out.
  EXPECT_EQ(voided.json["balance_after_pesewas"], 15000);
  EXPECT_FALSE(voided.json.contains("reactivated"));
  auto got = Do(owner, "GET", "/api/purchases/" + first.json["id"].get<std::string>());
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.json["lines"].size(), 1u);
}

}  // namespace
}  // namespace tavro::purchases
