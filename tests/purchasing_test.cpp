// Purchasing from the outside: goods received with a payment under a
// request key, the payment voided, and what the statement, the list and the
// purchase read show for it; roles on the purchasing routes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shop_fixture.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

// Each test gets its own running shop, signed in as the owner, so no stock or debt carries over
// between tests.
class Purchasing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(shop_.Start());
    owner_ = shop_.owner;
    http_ = &shop_.http();
  }

  // Sends a request as the owner with no request key and checks the status against `want`. A body
  // that isn't JSON gives a discarded value instead of an exception, so the status failure is
  // still reported with its text.
  json Call(const std::string& method, const std::string& target, const std::string& body = "",
            int want = 200, Http::HeaderList headers = {}) {
    auto r = shop_.Call(owner_, method, target, body, "", std::move(headers));
    EXPECT_EQ(r.status, want) << method << " " << target << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  }

  RunningShop shop_;
  // Borrowed from shop_, and valid only while that lives.
  const Http* http_ = nullptr;
  std::string owner_;
};

TEST_F(Purchasing, ReceivePayVoidAndReadItBack) {
  // Soap: 100 pieces on hand at 20 pesewas each, sold singly or by the box of 12.
  const json product = Call("POST", "/api/products", R"({
      "name":"Soap","category_id":null,"base_unit":"piece","allow_negative_stock":false,"aliases":[],
      "variants":[{"name":"","sku":null,"reorder_level_milli":0,
                   "units":[{"name":"each","factor_milli":1000,"price_pesewas":100,"is_default":true},
                            {"name":"box","factor_milli":12000,"price_pesewas":1100,"is_default":false}],
                   "opening":{"qty_milli":100000,"cost_pesewas_per_base":20}}]})",
                            201);
  const std::string variant = product["variants"][0]["id"];
  std::string box;
  // The box is found by name, so the test doesn't depend on the order in which units come back.
  for (const json& u : product["variants"][0]["units"])
    if (u["name"] == "box") box = u["id"];
  const json supplier =
      Call("POST", "/api/suppliers", R"({"name":"A1 Traders","phone":"+233 20 000 0000"})", 201);
  const std::string sid = supplier["id"];

  // 25 boxes at GH₵ 6.00 a box: 300 pieces at 50 pesewas, GH₵ 150.00, of which GH₵ 50.00 paid now.
  const std::string body =
      R"({"supplier_id":")" + sid +
      R"(","invoice_no":"INV-7","purchase_date":"2025-01-15","note":"","lines":[{"variant_id":")" + variant +
      R"(","sell_unit_id":")" + box +
      R"(","qty_milli":25000,"unit_cost_pesewas":600}],
                           "paid":{"method":"cash","amount_pesewas":5000,"momo_ref":"","note":""}})";
  // Sent through http_ directly from here, because Call hands back only parsed JSON and the replay
  // check needs the status, a header and the exact body.
  const Http::HeaderList key = {{"Idempotency-Key", "receive-0001"}, {"Cookie", owner_}};
  auto first = http_->Json("POST", "/api/purchases", body, key);
  ASSERT_EQ(first.status, 201) << first.body;
  const json purchase = json::parse(first.body);
  EXPECT_EQ(purchase["total_pesewas"], 15000);
  // 25000 thousandths of a box times a factor of 12000, divided by 1000, gives 300000 thousandths
  // of a piece.
  EXPECT_EQ(purchase["lines"][0]["base_qty_milli"], 300000);
  EXPECT_EQ(purchase["lines"][0]["cost_pesewas_per_base"], 50);
  // 15000 for the goods less the 5000 paid with them.
  EXPECT_EQ(purchase["balance_after_pesewas"], 10000);
  EXPECT_EQ(purchase["payment"]["amount_pesewas"], 5000);

  // The same key with the same body stores nothing new: the first reply comes back byte for byte,
  // with 200 in place of 201 and a header that marks it.
  auto replay = http_->Json("POST", "/api/purchases", body, key);
  EXPECT_EQ(replay.status, 200);
  EXPECT_EQ(replay.Header("Idempotent-Replay"), "true");
  EXPECT_EQ(replay.body, first.body);
  // 26 boxes under the key already used for 25: a key stands for one body, so this is a conflict
  // and not a second delivery.
  std::string other = body;
  other.replace(other.find("25000"), 5, "26000");
  auto mismatch = http_->Json("POST", "/api/purchases", other, key);
  EXPECT_EQ(mismatch.status, 409);
  EXPECT_EQ(json::parse(mismatch.body)["error"]["code"], "idempotency_mismatch");

  // One movement for the one line; (100 × 20 + 300 × 50) / 400 = 42.5, rounded up.
  const json moves = Call("GET", "/api/variants/" + variant + "/movements");
  // The opening stock and the delivery, newest first. A third entry would mean that the replay or
  // the mismatched request had moved stock.
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0]["type"], "purchase");
  EXPECT_EQ(moves[0]["reason"], "Received from A1 Traders");
  // 100000 on hand before plus 300000 received.
  EXPECT_EQ(moves[0]["balance_after_milli"], 400000);
  const json soap = Call("GET", "/api/products/" + product["id"].get<std::string>());
  EXPECT_EQ(soap["variants"][0]["on_hand_milli"], 400000);
  EXPECT_EQ(soap["variants"][0]["avg_cost_pesewas_per_base"], 43);

  // Voiding the payment puts its 5000 back on the debt, from 10000 to 15000. The reason is sent
  // with spaces around it and stored trimmed.
  const std::string pid = purchase["payment"]["id"];
  const json voided =
      Call("POST", "/api/supplier-payments/" + pid + "/void", R"({"reason":" wrong drawer "})");
  EXPECT_EQ(voided["voided"], true);
  EXPECT_EQ(voided["void_reason"], "wrong drawer");
  EXPECT_EQ(voided["balance_after_pesewas"], 15000);

  const json st = Call("GET", "/api/suppliers/" + sid + "/statement");
  // The voided payment stays on the statement as one entry, with no separate reversal. It still
  // shows its 5000, but the running balance doesn't move: 15000 before it and 15000 after.
  ASSERT_EQ(st["entries"].size(), 2u);
  EXPECT_EQ(st["entries"][0]["kind"], "purchase");
  EXPECT_EQ(st["entries"][0]["ref"], "INV-7");
  EXPECT_EQ(st["entries"][0]["running_pesewas"], 15000);
  EXPECT_EQ(st["entries"][1]["kind"], "payment_voided");
  EXPECT_EQ(st["entries"][1]["credit_pesewas"], 5000);
  EXPECT_EQ(st["entries"][1]["running_pesewas"], 15000);
  EXPECT_EQ(st["entries"][1]["note"], "wrong drawer");
  EXPECT_EQ(st["supplier"]["balance_pesewas"], 15000);
  EXPECT_EQ(Call("GET", "/api/suppliers/" + sid)["balance_pesewas"], 15000);
  // The list narrowed to suppliers who are owed money still holds this one.
  EXPECT_EQ(Call("GET", "/api/suppliers?creditors=1")[0]["id"], sid);

  // The creditors report shows what is owed, as JSON and as a download.
  const json creditors = Call("GET", "/api/reports/creditors");
  ASSERT_EQ(creditors.size(), 1u);
  EXPECT_EQ(creditors[0]["id"], sid);
  EXPECT_EQ(creditors[0]["balance_pesewas"], 15000);
  // The only payment was voided, so it doesn't count as a last payment.
  EXPECT_TRUE(creditors[0]["last_payment_at"].is_null());
  // The download gives money in cedis with two decimals, so 15000 pesewas reads 150.00.
  auto download = http_->Get("/api/reports/creditors?format=csv", {{"Cookie", owner_}});
  ASSERT_EQ(download.status, 200) << download.body;
  EXPECT_NE(download.body.find("name,phone,you_owe,days_since_last_payment"), std::string::npos)
      << download.body;
  EXPECT_NE(download.body.find("A1 Traders"), std::string::npos) << download.body;
  EXPECT_NE(download.body.find("150.00"), std::string::npos) << download.body;

  const json list = Call("GET", "/api/purchases?supplier_id=" + sid + "&from=2025-01-01");
  ASSERT_EQ(list.size(), 1u);
  // A voided payment no longer counts as paid at delivery, though 5000 was handed over then.
  EXPECT_EQ(list[0]["paid_now_pesewas"], 0);
  EXPECT_EQ(list[0]["line_count"], 1);
  const json read = Call("GET", "/api/purchases/" + purchase["id"].get<std::string>());
  EXPECT_EQ(read["payment"]["voided"], true);
  // The reply to the delivery said 10000; a later read follows the void and says 15000.
  EXPECT_EQ(read["balance_after_pesewas"], 15000);
}

// Managers pass and cashiers are refused, for reading as well as writing.
TEST_F(Purchasing, OnlyOwnersAndManagersBuy) {
  const std::string manager = shop_.Staff("Kwame", "manager", "2468");
  const std::string cashier = shop_.Staff("Kofi", "cashier", "5678");
  auto made = http_->Json("POST", "/api/suppliers", R"({"name":"B2 Ltd","phone":""})", {{"Cookie", manager}});
  EXPECT_EQ(made.status, 201) << made.body;
  // The body "{}" lacks the fields a supplier or purchase needs, and a request key is sent. A 403
  // therefore shows that the role is settled before the body is judged.
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/suppliers"},
                                                        {"POST", "/api/suppliers"},
                                                        {"GET", "/api/purchases"},
                                                        {"POST", "/api/purchases"}}) {
    auto r = shop_.Call(cashier, method, path, "{}", "k-12345678");
    EXPECT_EQ(r.status, 403) << method << " " << path;
    EXPECT_EQ(json::parse(r.body)["error"]["code"], "forbidden");
  }
  // The same route that refused the cashier answers the manager.
  EXPECT_EQ(http_->Get("/api/suppliers", {{"Cookie", manager}}).status, 200);
}

}  // namespace
}  // namespace tavro::testing
