// Money going back out of the till and onto customer accounts, from the
// outside: sale voids with their refunds, collections, collection voids and
// pay-backs, each over HTTP on the real binary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shop_fixture.hpp"
#include "sqlite.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

// A shop with its owner, a manager and a cashier signed in, rice at 10.00 a
// bag (100 bags on hand) and Esi, who buys on credit without a limit.
class MoneyBack : public ::testing::Test {
 protected:
  // Builds the shop over HTTP and keeps the ids the server gave out, which the tests need for
  // their own requests. With factor_milli 1000, one bag is 1000 in qty_milli, so the opening
  // 100000 is the 100 bags.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(shop_.Start({.shop_name = "Esi's Shop"}));
    owner_ = shop_.owner;
    manager_ = shop_.Staff("Kwame", "manager");
    cashier_ = shop_.Staff("Kofi", "cashier");
    auto product = Post(owner_, "/api/products", R"({
        "name":"Rice","category_id":null,"base_unit":"piece","allow_negative_stock":false,"aliases":[],
        "variants":[{"name":"","sku":"","reorder_level_milli":0,
                     "units":[{"name":"bag","factor_milli":1000,"price_pesewas":1000,"is_default":true}],
                     "opening":{"qty_milli":100000,"cost_pesewas_per_base":700}}]})");
    ASSERT_EQ(product.status, 201) << product.body;
    const json variant = json::parse(product.body)["variants"][0];
    variant_ = variant["id"];
    unit_ = variant["units"][0]["id"];
    auto esi = Post(owner_, "/api/customers", R"({"name":"Esi","no_limit":true})");
    ASSERT_EQ(esi.status, 201) << esi.body;
    esi_ = json::parse(esi.body)["id"];
  }

  // Sales, collections and pay-backs below pass a key from NextKey(); voids leave it empty.
  Reply Post(const std::string& cookie, const std::string& path, const std::string& body,
             const std::string& key = "") const {
    return shop_.Call(cookie, "POST", path, body, key);
  }
  // A wrong status is recorded without ending the test, and parsing runs with exceptions off, so a
  // body that is not JSON gives a discarded value instead of a throw.
  json Get(const std::string& cookie, const std::string& path) const {
    auto r = shop_.Call(cookie, "GET", path);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  }
  // `bags` bags paid by `payments` ({method, amount} pairs), on Esi's account
  // when one of them is credit.
  json Sell(std::int64_t bags, const std::vector<std::pair<std::string, std::int64_t>>& payments,
            const std::string& cookie = "") {
    // Both figures are bags * 1000 by coincidence of the setup: a bag is 1000 thousandths and
    // costs 1000 pesewas. Two bags are 2000 of each. The payments a test passes have to add up to
    // this total.
    json sale{{"lines", {{{"variant_id", variant_}, {"sell_unit_id", unit_}, {"qty_milli", bags * 1000}}}},
              {"payments", json::array()},
              {"expected_total_pesewas", bags * 1000}};
    for (const auto& [method, amount] : payments) {
      sale["payments"].push_back({{"method", method}, {"amount_pesewas", amount}});
      // A sale without a credit part is sent without a customer.
      if (method == "credit") sale["customer_id"] = esi_;
    }
    auto r = Post(cookie.empty() ? owner_ : cookie, "/api/sales", sale.dump(), NextKey());
    EXPECT_EQ(r.status, 201) << r.body;
    return json::parse(r.body, nullptr, false);
  }
  Reply Void(const std::string& cookie, const std::string& sale_id,
             const std::string& reason = "wrong item") {
    return Post(cookie, "/api/sales/" + sale_id + "/void", json{{"reason", reason}}.dump());
  }
  // A new key at each call keeps two postings with equal bodies apart. A test that wants a replay
  // stores the key and sends it twice.
  std::string NextKey() { return "money-back-" + std::to_string(++keys_); }
  // Reads the server's own database file while it runs, to see rows and dates that the replies do
  // not carry.
  std::string SQL(const std::string& sql) { return QuerySQL(shop_.dir().File("tavro.db"), sql); }
  // Writes behind the server's back, for states a test cannot wait for, such as a sale from
  // yesterday.
  void Exec(const std::string& sql) { ExecSQL(shop_.dir().File("tavro.db"), sql); }
  // Above zero is what Esi owes the shop; below zero is what the shop holds for her.
  std::int64_t Balance() { return Get(owner_, "/api/customers/" + esi_)["balance_pesewas"]; }
  static std::string Code(const Reply& r) { return r.Code(); }
  static std::string Message(const Reply& r) { return r.Message(); }
  // Today's business date as the server sees it: the machine's local day.
  std::string Today() { return SQL("SELECT date('now', 'localtime')"); }
  // Stands in for a finished cash-up by inserting its row directly. The date uses the same
  // local-day expression as Today(), so it falls on the day the sales were posted. The id is
  // fixed, so call it once per test.
  void CloseToday() {
    Exec(
        "INSERT INTO cash_up (id, business_date, status, created_at) VALUES ('closed-today', "
        "date('now', 'localtime'), 'closed', '2026-01-01T00:00:00.000000Z')");
  }

  RunningShop shop_;
  std::string owner_, manager_, cashier_;
  std::string variant_, unit_, esi_;
  int keys_ = 0;
};

TEST_F(MoneyBack, VoidWindowsRefundsOnTheDayOfTheVoidAndOneVoidOnly) {
  const json old = Sell(1, {{"cash", 1000}});
  const std::string id = old["id"];
  // Rung up yesterday: the sale and its payment move to the day before.
  Exec("UPDATE sale SET business_date = date('now', 'localtime', '-1 day') WHERE id = '" + id + "';" +
       "UPDATE payment SET business_date = date('now', 'localtime', '-1 day') WHERE sale_id = '" + id + "'");
  // Worked out by SQLite with the expression used in the update, so the text compares equal to the
  // stored dates.
  const std::string yesterday = SQL("SELECT date('now', 'localtime', '-1 day')");

  // The refused attempts come first because a sale can be voided once. Both answer 403 for
  // different reasons: the cashier's role may not void, while the manager's may but not for this
  // date.
  auto cashier = Void(cashier_, id);
  EXPECT_EQ(cashier.status, 403);
  EXPECT_EQ(Message(cashier), "You don't have permission to do that.");
  auto manager = Void(manager_, id);
  EXPECT_EQ(manager.status, 403);
  EXPECT_EQ(Code(manager), "void_window");
  EXPECT_EQ(Message(manager), "Managers can only void today's sales.");

  auto owner = Void(owner_, id);
  ASSERT_EQ(owner.status, 200) << owner.body;
  const json voided = json::parse(owner.body);
  EXPECT_EQ(voided["status"], "voided");
  EXPECT_EQ(voided["receipt_no"], old["receipt_no"]);
  EXPECT_EQ(voided["refunds"].size(), 1u);
  // The refund takes the day of the void, not the day of the sale, so the two dates differ here.
  EXPECT_EQ(SQL("SELECT business_date FROM refund WHERE sale_id = '" + id + "'"), Today());
  // Yesterday keeps its sale and its money; the refund leaves today.
  const json days_list = Get(owner_, "/api/sales?date=" + yesterday);
  // A voided sale stays in its day's list; voiding changes its status and does not remove it.
  ASSERT_EQ(days_list.size(), 1u);
  EXPECT_EQ(days_list[0]["id"], id);
  EXPECT_EQ(SQL("SELECT business_date FROM payment WHERE sale_id = '" + id + "'"), yesterday);
  // The sale took the stock from 100000 to 99000, and the void brought the bag back.
  EXPECT_EQ(Get(owner_, "/api/stock")["rows"][0]["on_hand_milli"], 100000);

  // The owner has just voided this old sale, so the date is no obstacle and the refusal can come
  // only from its status.
  auto again = Void(owner_, id);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(Code(again), "already_voided");

  // A manager voids today's sale.
  const json fresh = Sell(2, {{"momo", 2000}}, cashier_);
  // The manager refused above succeeds here because the sale has today's date, although the
  // cashier rang it up.
  auto today = Void(manager_, fresh["id"]);
  ASSERT_EQ(today.status, 200) << today.body;
  EXPECT_EQ(json::parse(today.body)["refunds"][0]["method"], "momo");
}

TEST_F(MoneyBack, AClosedDayRefusesAVoidAndWritesNothing) {
  // Made while the day is open. It is dated today and not yet voided, and the owner may void it,
  // which leaves the close as the reason for the refusal.
  const json sale = Sell(1, {{"cash", 1000}});
  CloseToday();
  auto refused = Void(owner_, sale["id"]);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(Code(refused), "day_closed");
  // No WHERE is needed, as the new shop holds this one sale. The counts below look at the other
  // places a void leaves its mark, so a half-written one would show.
  EXPECT_EQ(SQL("SELECT status FROM sale"), "completed");
  EXPECT_EQ(SQL("SELECT COUNT(*) FROM refund"), "0");
  EXPECT_EQ(SQL("SELECT COUNT(*) FROM stock_movement WHERE type = 'sale_void'"), "0");
  EXPECT_EQ(SQL("SELECT COUNT(*) FROM audit_log WHERE action = 'sale.void'"), "0");
}

TEST_F(MoneyBack, AVoidRefundsPerMethodAndLeavesThePaidCreditWithTheCustomer) {
  // Two cash rows on purpose, to see them joined in the refund: 300 + 200 + 300 + 200 makes the
  // 1000 of one bag.
  const json sale = Sell(1, {{"cash", 300}, {"cash", 200}, {"momo", 300}, {"credit", 200}});
  ASSERT_EQ(Balance(), 200);
  // Pays off the whole credit part before the void, so that the void meets a debt already settled.
  auto collected = Post(cashier_, "/api/customers/" + esi_ + "/payments",
                        R"({"method":"cash","amount_pesewas":200})", NextKey());
  ASSERT_EQ(collected.status, 201) << collected.body;
  const json collection = json::parse(collected.body);
  ASSERT_EQ(collection["allocations"].size(), 1u);
  EXPECT_EQ(collection["allocations"][0]["sale_id"], sale["id"]);
  EXPECT_EQ(Balance(), 0);

  auto voided = Void(manager_, sale["id"]);
  ASSERT_EQ(voided.status, 200) << voided.body;
  const json refunds = json::parse(voided.body)["refunds"];
  // One refund for each method: cash 300 + 200 becomes 500, and momo gives 300. The credit part
  // gets none, since no money came in for it at the sale.
  ASSERT_EQ(refunds.size(), 2u) << refunds;
  EXPECT_EQ(refunds[0]["method"], "cash");
  EXPECT_EQ(refunds[0]["amount_pesewas"], 500);
  EXPECT_EQ(refunds[1]["method"], "momo");
  EXPECT_EQ(refunds[1]["amount_pesewas"], 300);
  // The void takes the 200 debt away while the collection of 200 stands, so the balance goes from
  // 0 to -200.
  EXPECT_EQ(Balance(), -200);

  // The shop now holds 2.00 of Esi's: no more can go back to her.
  const std::string payback = "/api/customers/" + esi_ + "/payback";
  auto over = Post(manager_, payback, R"({"method":"cash","amount_pesewas":300,"note":""})", NextKey());
  EXPECT_EQ(over.status, 409);
  EXPECT_EQ(Code(over), "exceeds_credit");
  EXPECT_EQ(Message(over), "Esi is only GH₵ 2.00 in credit.");
  // Key and body are kept because the same request is sent again below.
  const std::string key = NextKey();
  const std::string body = R"({"method":"momo","amount_pesewas":100,"momo_ref":"MP-5","note":"half now"})";
  auto paid = Post(manager_, payback, body, key);
  ASSERT_EQ(paid.status, 201) << paid.body;
  // -200 plus the 100 handed back.
  EXPECT_EQ(json::parse(paid.body)["balance_after_pesewas"], -100);
  // The repeat answers 200 instead of 201 with the first reply's body. Had it paid out again, the
  // balance would be 0 and not -100.
  auto replay = Post(manager_, payback, body, key);
  EXPECT_EQ(replay.status, 200);
  EXPECT_EQ(replay.Header("Idempotent-Replay"), "true");
  EXPECT_EQ(replay.body, paid.body);
  EXPECT_EQ(Balance(), -100);

  // The collection paid that money back, so it stands.
  auto refused = Post(owner_, "/api/customers/collections/" + collection["id"].get<std::string>() + "/void",
                      R"({"reason":"entered twice"})");
  // Undoing the 200 collection now would move the balance from -100 to 100, leaving Esi in debt
  // for a sale that was voided.
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(Code(refused), "collection_paid_back");

  // Its slip carries the shop's details; no printer is set up here.
  auto slip = Get(cashier_, "/api/customers/collections/" + collection["id"].get<std::string>() + "/receipt");
  EXPECT_NE(slip.value("text", "").find("Esi's Shop"), std::string::npos) << slip;
  EXPECT_EQ(slip["width_mm"], 80);
  EXPECT_EQ(Code(Post(cashier_,
                      "/api/customers/collections/" + collection["id"].get<std::string>() + "/print", "{}")),
            "printer_not_configured");
}

TEST_F(MoneyBack, ACollectionPaysTheChosenSaleThenTheOldest) {
  // Credit of 50 here and 80 on the next sale makes 130 owed in all.
  const json older = Sell(1, {{"cash", 950}, {"credit", 50}});
  const json newer = Sell(1, {{"cash", 920}, {"credit", 80}});
  // Names a sale for just 30 of the 100; the server has to place the other 70.
  const json body{{"method", "cash"},
                  {"amount_pesewas", 100},
                  {"allocations", {{{"sale_id", newer["id"]}, {"amount_pesewas", 30}}}}};
  auto made = Post(cashier_, "/api/customers/" + esi_ + "/payments", body.dump(), NextKey());
  ASSERT_EQ(made.status, 201) << made.body;
  const json allocations = json::parse(made.body)["allocations"];
  ASSERT_EQ(allocations.size(), 3u) << allocations;
  // The chosen 30 comes first, then the oldest debt takes 50 of the remaining 70, and the last 20
  // goes to the newer sale again. That sale therefore appears twice, as separate rows, and the
  // order is checked too.
  const std::vector<std::pair<json, int>> want{{newer["id"], 30}, {older["id"], 50}, {newer["id"], 20}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(allocations[i]["sale_id"], want[i].first) << i;
    EXPECT_EQ(allocations[i]["amount_pesewas"], want[i].second) << i;
  }
  // 130 owed less the 100 paid.
  EXPECT_EQ(json::parse(made.body)["balance_after_pesewas"], 30);

  // One pesewa above the 30 still owed, so the limit is tested at its edge.
  auto over = Post(cashier_, "/api/customers/" + esi_ + "/payments",
                   R"({"method":"cash","amount_pesewas":31})", NextKey());
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(Code(over), "exceeds_balance");
  EXPECT_EQ(Message(over), "That's more than Esi owes (GH₵ 0.30).");
}

TEST_F(MoneyBack, EveryPostingIsRefusedOnAClosedDayAndWritesNothing) {
  // All on credit, and 400 is collected while the day is open, which gives the later requests a
  // debt, a collection and a sale to act on.
  const json sale = Sell(1, {{"credit", 1000}});
  auto collected = Post(cashier_, "/api/customers/" + esi_ + "/payments",
                        R"({"method":"cash","amount_pesewas":400})", NextKey());
  ASSERT_EQ(collected.status, 201) << collected.body;
  const std::string collection = json::parse(collected.body)["id"];
  // Joins eight counts into one text, so a single comparison catches a new row or a new void mark.
  // The idempotency keys are among them: a refused posting must not store its key.
  const std::string counts =
      "SELECT (SELECT COUNT(*) FROM payment) || '/' || (SELECT COUNT(*) FROM payment_allocation) || '/' || "
      "(SELECT COUNT(*) FROM refund) || '/' || (SELECT COUNT(*) FROM customer_refund) || '/' || "
      "(SELECT COUNT(*) FROM audit_log) || '/' || (SELECT COUNT(*) FROM idempotency_key) || '/' || "
      "(SELECT COUNT(*) FROM payment WHERE voided_at IS NOT NULL) || '/' || "
      "(SELECT COUNT(*) FROM sale WHERE status = 'voided')";
  // Taken before the close, which is harmless because cash_up is not among the counted tables.
  const std::string before = SQL(counts);
  CloseToday();
  // A braced list is evaluated from left to right, so the four requests go out in this order
  // before a reply is checked. Esi owes 600 at this point and has no credit to be paid back, yet
  // the pay-back must answer day_closed, so the closed day takes precedence over the credit limit.
  const std::vector<Reply> refused{
      Post(cashier_, "/api/customers/" + esi_ + "/payments", R"({"method":"cash","amount_pesewas":100})",
           NextKey()),
      Post(owner_, "/api/customers/collections/" + collection + "/void", R"({"reason":"bounced"})"),
      Post(owner_, "/api/customers/" + esi_ + "/payback", R"({"method":"cash","amount_pesewas":100})",
           NextKey()),
      Void(owner_, sale["id"]),
  };
  for (const Reply& r : refused) {
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(Code(r), "day_closed") << r.body;
  }
  EXPECT_EQ(SQL(counts), before);
  // 1000 less the 400 collected before the close; it would be 500 had the later collection of 100
  // gone through.
  EXPECT_EQ(Balance(), 600);
}

}  // namespace
}  // namespace tavro::testing
