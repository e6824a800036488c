// The daily cash-up from the outside: the routes by role, and a closed day
// refusing every money posting (sales, sale voids, collections, collection
// voids, pay-backs) until the owner reopens it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shop_fixture.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

// Checks the daily cash-up over HTTP against a real running shop, as an owner, a manager and a
// cashier. The first test goes through roles, refusals and settings on a day that stays open. The
// second follows one day through its whole life: money comes in, the cashier closes the day,
// further postings are refused, and the owner reopens it. The steps of that test build on each
// other, since the totals at the close come from the sales and the collection before it. Every
// request goes through Call with the cookie of the person acting.
class CashUp : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside Start only leaves Start itself, so the macro is needed to end SetUp
    // here as well. Without it the lines below would run against a shop that never came up.
    ASSERT_NO_FATAL_FAILURE(shop_.Start());
    owner_ = shop_.owner;
    manager_ = shop_.Staff("Kwame", "manager", "2468");
    cashier_ = shop_.Staff("Kofi", "cashier", "5678");
    // The date comes from the server, so the paths built from it name the server's own business
    // day and not the day on the test machine's clock.
    today_ = json::parse(Call(owner_, "GET", "/api/cashups/today").body)["business_date"];
  }

  // An empty body goes out as "{}", for GET requests too, so a case that leaves its body empty
  // still sends valid JSON. Idempotency keys are passed in `headers`; the argument before them
  // stays empty.
  Reply Call(const std::string& cookie, const std::string& method, const std::string& path,
             const std::string& body = "", Http::HeaderList headers = {}) {
    return shop_.Call(cookie, method, path, body.empty() ? "{}" : body, "", std::move(headers));
  }
  static std::string CodeOf(const Reply& r) { return r.Code(); }
  static std::string MessageOf(const Reply& r) { return r.Message(); }

  RunningShop shop_;
  std::string owner_, manager_, cashier_, today_;
};

TEST_F(CashUp, RoutesByRole) {
  auto today = Call(cashier_, "GET", "/api/cashups/today");
  ASSERT_EQ(today.status, 200) << today.body;
  const json day = json::parse(today.body);
  EXPECT_EQ(day["status"], "not_closed");
  EXPECT_EQ(day["terms"]["momo"]["sale_receipts"], 0);
  // Null, not 0, marks a day nobody has counted: a count of 0 would be a real result.
  EXPECT_TRUE(day["counted_cash_pesewas"].is_null());
  // The threshold before anyone changes it. The second test relies on it: there a difference of
  // 600 needs a note, while 100 would be within it.
  EXPECT_EQ(day["threshold_pesewas"], 500);
  EXPECT_EQ(Call(cashier_, "GET", "/api/cashups/" + today_).status, 200);

  // An empty `message` means that only the status and the code are compared.
  struct Case {
    const char* name;
    std::string cookie, method, path, body;
    int status;
    std::string code, message;
  };
  // Some rows fix the order of the checks. A cashier asking for month 13 gets 403, so the role is
  // judged before the date, while a manager gets 400 for the same path. An unknown field in a
  // close is reported as bad_json even though the day is 1999 and the caller a cashier, so the
  // body is read before either.
  const Case cases[] = {
      {"cashier, another day", cashier_, "GET", "/api/cashups/2025-01-02", "", 403, "forbidden",
       "Cashiers can only see today's cash-up."},
      {"cashier, malformed day", cashier_, "GET", "/api/cashups/2025-13-01", "", 403, "forbidden",
       "Cashiers can only see today's cash-up."},
      {"manager, malformed day", manager_, "GET", "/api/cashups/2025-13-01", "", 400, "invalid_date",
       "Use a real date from 2000-01-01, not in the future."},
      {"cashier lists", cashier_, "GET", "/api/cashups?from=2025-01-01&to=2025-01-31", "", 403, "forbidden",
       "You don't have permission to do that."},
      {"list without a range", manager_, "GET", "/api/cashups", "", 400, "bad_range", ""},
      {"unknown field first", cashier_, "POST", "/api/cashups/1999-01-01/close", R"({"counted":1})", 400,
       "bad_json", ""},
      {"cashier closes another day", cashier_, "POST", "/api/cashups/2025-01-02/close", "{}", 403,
       "forbidden", "Cashiers can only close today's cash-up."},
      {"manager reopens", manager_, "POST", "/api/cashups/" + today_ + "/reopen", R"({"reason":"x"})", 403,
       "forbidden", "You don't have permission to do that."},
      {"reopen of an open day", owner_, "POST", "/api/cashups/" + today_ + "/reopen", R"({"reason":"x"})",
       409, "not_closed", "This day's cash-up isn't closed."},
      {"manager reads settings", manager_, "GET", "/api/cashup-settings", "", 403, "forbidden", ""},
      {"threshold too high", owner_, "PUT", "/api/cashup-settings",
       R"({"variance_threshold_pesewas":10000001})", 400, "invalid_threshold", ""},
  };
  // Each row expects a refusal, so the rows leave the day open and don't depend on each other.
  // EXPECT lets the rest run after one fails.
  for (const Case& c : cases) {
    auto r = Call(c.cookie, c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(CodeOf(r), c.code) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(MessageOf(r), c.message) << c.name;
    }
  }

  auto put = Call(owner_, "PUT", "/api/cashup-settings", R"({"variance_threshold_pesewas":2000})");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.body, "{\"variance_threshold_pesewas\":2000}\n");
  // Read back with a second request, to show that the value was stored and not just echoed.
  EXPECT_EQ(json::parse(Call(owner_, "GET", "/api/cashup-settings").body)["variance_threshold_pesewas"],
            2000);
  // A valid range without cash-ups is an empty list, not an error.
  auto empty = Call(manager_, "GET", "/api/cashups?from=2020-01-01&to=2020-12-31");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.body, "[]\n");
}

TEST_F(CashUp, AClosedDayRefusesMoneyUntilReopened) {
  auto product = Call(owner_, "POST", "/api/products", kRice);
  ASSERT_EQ(product.status, 201) << product.body;
  const json variant = json::parse(product.body)["variants"][0];
  // The payments must add up to the total: 2000 cash and 1000 MoMo make 3000. In the nested braces
  // the outer pair makes a JSON array and the next one an object, so `lines` is an array holding
  // one line.
  const json sale{
      {"lines",
       {{{"variant_id", variant["id"]},
         {"sell_unit_id", variant["units"][0]["id"]},
         {"qty_milli", 2000},
         {"line_discount_pesewas", 0}}}},
      {"cart_discount_pesewas", 0},
      {"payments",
       {{{"method", "cash"}, {"amount_pesewas", 2000}}, {{"method", "momo"}, {"amount_pesewas", 1000}}}},
      {"cash_tendered_pesewas", 2000},
      {"expected_total_pesewas", 3000}};
  auto rung = Call(cashier_, "POST", "/api/sales", sale.dump(), {{"Idempotency-Key", "till-1-0000000001"}});
  ASSERT_EQ(rung.status, 201) << rung.body;

  // Esi buys on credit and pays 10.00 of it by bank.
  auto esi = Call(owner_, "POST", "/api/customers", R"({"name":"Esi","no_limit":true})");
  ASSERT_EQ(esi.status, 201) << esi.body;
  const std::string esi_id = json::parse(esi.body)["id"];
  // The same goods, with the whole 3000 on credit. No cash changes hands, so the tendered amount
  // is taken out.
  json on_credit = sale;
  on_credit["customer_id"] = esi_id;
  on_credit["payments"] = {{{"method", "credit"}, {"amount_pesewas", 3000}}};
  on_credit.erase("cash_tendered_pesewas");
  auto credit =
      Call(cashier_, "POST", "/api/sales", on_credit.dump(), {{"Idempotency-Key", "till-1-credit"}});
  ASSERT_EQ(credit.status, 201) << credit.body;
  // Leaves 2000 of the 3000 owed. The 1000 must show up in the day's bank figures, not in its
  // cash.
  auto collected =
      Call(cashier_, "POST", "/api/customers/" + esi_id + "/payments",
           R"({"method":"bank","amount_pesewas":1000})", {{"Idempotency-Key", "pay-0000000001"}});
  ASSERT_EQ(collected.status, 201) << collected.body;
  const std::string collection_id = json::parse(collected.body)["id"];

  // MoMo 600 short with cash 100 over: the larger difference needs a note.
  const std::string close = "/api/cashups/" + today_ + "/close";
  // Expected cash is the float of 0 plus 2000 from the sale, so 2100 is 100 over. Expected MoMo is
  // 1000, so 400 is 600 short. The message names 6.00, neither the sum of both differences nor
  // their net.
  auto refused =
      Call(cashier_, "POST", close,
           R"({"opening_float_pesewas":0,"counted_cash_pesewas":2100,"counted_momo_pesewas":400})");
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(MessageOf(refused), "Explain the difference of GH₵ 6.00 before closing.");
  // The same counts with a note. That it succeeds also shows the refused try left the day open.
  auto closed = Call(cashier_, "POST", close,
                     R"({"opening_float_pesewas":0,"counted_cash_pesewas":2100,"counted_momo_pesewas":400,)"
                     R"("note":"MoMo agent owes us"})");
  ASSERT_EQ(closed.status, 200) << closed.body;
  const json day = json::parse(closed.body);
  EXPECT_EQ(day["status"], "closed");
  // The credit sale adds nothing here: only the 2000 paid in cash counts.
  EXPECT_EQ(day["expected_cash_pesewas"], 2000);
  EXPECT_EQ(day["variance_momo_pesewas"], -600);
  EXPECT_EQ(day["closed_by_name"], "Kofi");
  EXPECT_EQ(day["terms"]["cash"]["sale_receipts"], 2000);
  EXPECT_EQ(day["terms"]["bank"]["collections"], 1000);
  EXPECT_EQ(day["expected_bank_pesewas"], 1000);

  // Every money posting of the day is refused, and nothing is written.
  auto more = Call(cashier_, "POST", "/api/sales", sale.dump(), {{"Idempotency-Key", "till-1-0000000002"}});
  EXPECT_EQ(more.status, 409) << more.body;
  EXPECT_EQ(CodeOf(more), "day_closed");
  EXPECT_TRUE(MessageOf(more).ends_with("'s cash-up is closed. Ask the owner to reopen it.")) << more.body;
  // The two sales are the split one and the one on credit, both from before the close.
  EXPECT_EQ(json::parse(Call(owner_, "GET", "/api/sales").body).size(), 2u);
  const std::string sale_id = json::parse(rung.body)["id"];
  auto void_it = Call(owner_, "POST", "/api/sales/" + sale_id + "/void", R"({"reason":"wrong item"})");
  EXPECT_EQ(void_it.status, 409) << void_it.body;
  EXPECT_EQ(CodeOf(void_it), "day_closed");
  EXPECT_EQ(json::parse(Call(owner_, "GET", "/api/sales/" + sale_id).body)["status"], "completed");
  // An empty key means the request goes out without an Idempotency-Key header.
  const struct {
    const char* name;
    std::string path, body, key;
  } postings[] = {
      {"collection", "/api/customers/" + esi_id + "/payments", R"({"method":"cash","amount_pesewas":500})",
       "pay-0000000002"},
      {"collection void", "/api/customers/collections/" + collection_id + "/void", R"({"reason":"typo"})",
       ""},
      {"pay-back", "/api/customers/" + esi_id + "/payback",
       R"({"method":"bank","amount_pesewas":500,"note":"change"})", "back-0000000001"},
  };
  for (const auto& p : postings) {
    Http::HeaderList headers;
    if (!p.key.empty()) headers.emplace_back("Idempotency-Key", p.key);
    auto r = Call(owner_, "POST", p.path, p.body, headers);
    EXPECT_EQ(r.status, 409) << p.name << ": " << r.body;
    EXPECT_EQ(CodeOf(r), "day_closed") << p.name;
  }
  // 3000 bought less 1000 paid leaves 2000. The two entries are that sale and that collection.
  // Postings that cancelled each other out would leave the balance unchanged, so the entries are
  // counted too.
  const json account = json::parse(Call(owner_, "GET", "/api/customers/" + esi_id + "/statement").body);
  EXPECT_EQ(account["customer"]["balance_pesewas"], 2000) << account.dump();
  EXPECT_EQ(account["entries"].size(), 2u) << account.dump();
  EXPECT_EQ(
      Call(owner_, "POST", "/api/sales", sale.dump(), {{"Idempotency-Key", "till-1-0000000002"}}).status, 409)
      << "the refused key was not stored";

  // The same day at both ends must return that day, so the range includes its last date.
  auto list = Call(manager_, "GET", "/api/cashups?from=" + today_ + "&to=" + today_);
  ASSERT_EQ(list.status, 200) << list.body;
  // Comparing parsed JSON ignores the order of the fields, but a missing or extra field fails. The
  // variances are counted less expected: 2100 - 2000 = 100 and 400 - 1000 = -600.
  EXPECT_EQ(
      json::parse(list.body),
      json::parse(R"([{"business_date":")" + today_ +
                  R"(","status":"closed","expected_cash_pesewas":2000,"counted_cash_pesewas":2100,)"
                  R"("variance_cash_pesewas":100,"expected_momo_pesewas":1000,"counted_momo_pesewas":400,)"
                  R"("variance_momo_pesewas":-600}])"));

  auto reopened = Call(owner_, "POST", "/api/cashups/" + today_ + "/reopen", R"({"reason":"recount"})");
  ASSERT_EQ(reopened.status, 200) << reopened.body;
  // A reopened day has a status of its own and does not go back to "not_closed".
  EXPECT_EQ(json::parse(reopened.body)["status"], "reopened");
  auto after = Call(cashier_, "POST", "/api/sales", sale.dump(), {{"Idempotency-Key", "till-1-0000000003"}});
  EXPECT_EQ(after.status, 201) << after.body;
  // 2000 from before the close plus 2000 from the sale just made: the expected cash is worked out
  // anew after a reopening, not kept from the close.
  EXPECT_EQ(json::parse(Call(cashier_, "GET", "/api/cashups/today").body)["expected_cash_pesewas"], 4000);
}

}  // namespace
}  // namespace tavro::testing
