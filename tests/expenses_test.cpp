// Expenses, drawings and their categories from the outside: the routes on
// the real binary with their role groups, request keys and bodies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shop_fixture.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

// GoogleTest builds a new fixture object for each test, so each one starts its own shop and signs
// in an owner, a manager and a cashier. The tests rely on that when they expect exact list sizes
// or cash totals, since rows from another test would break the counts. The three strings are what
// Send takes as its first argument to choose who is asking.
class ExpensesHTTP : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed start returns from SetUp here, before the staff are created through a server that
    // is not there; GoogleTest then skips the test body.
    ASSERT_NO_FATAL_FAILURE(shop_.Start());
    owner_ = shop_.owner;
    // This name comes back later as created_by_name on an expense the manager records.
    manager_ = shop_.Staff("Esi", "manager");
    cashier_ = shop_.Staff("Kofi", "cashier");
  }

  Reply Send(const std::string& who, const std::string& method, const std::string& target,
             const std::string& body = "{}", const std::string& key = "") const {
    return shop_.Call(who, method, target, body, key);
  }
  static std::string Code(const Reply& r) { return r.Code(); }
  static std::string Message(const Reply& r) { return r.Message(); }

  RunningShop shop_;
  std::string owner_, manager_, cashier_;
};

TEST_F(ExpensesHTTP, ARequestKeyReplaysTheSameBodyAndRefusesAnother) {
  const std::string body =
      R"({"category_id":"expcat-2","method":"momo","momo_ref":"MP42","amount_pesewas":15000})";
  // The key is looked at before the body.
  for (const std::string& key :
       {std::string(), std::string("abcdefg"), std::string(65, 'k'), std::string("abc.defgh")}) {
    // The body is broken on purpose: if it were parsed first, the answer would be bad_json. The
    // keys tried are an empty one, one of 7 characters, one of 65, and one of 9 with a dot in it.
    auto r = Send(manager_, "POST", "/api/expenses", "{not json", key);
    EXPECT_EQ(r.status, 400) << key;
    EXPECT_EQ(Code(r), "idempotency_key_required") << key;
  }

  const std::string key = "7f0c1e2a-expense-1";
  auto first = Send(manager_, "POST", "/api/expenses", body, key);
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(first.Header("Idempotent-Replay"), "");
  const json made = json::parse(first.body);
  EXPECT_EQ(made["category_name"], "Electricity (ECG)");
  // The request carries neither name: the category's is looked up from expcat-2, and the creator's
  // comes from the session.
  EXPECT_EQ(made["created_by_name"], "Esi");
  EXPECT_EQ(made["voided"], false);

  // A replay answers 200 instead of 201 and sets the header. The bodies are compared as raw text,
  // so even a change in field order or spacing would fail.
  auto again = Send(manager_, "POST", "/api/expenses", body, key);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.Header("Idempotent-Replay"), "true");
  EXPECT_EQ(again.body, first.body);

  // The same fields in another order are another request; so is another
  // user's.
  const std::string reordered =
      R"({"method":"momo","category_id":"expcat-2","momo_ref":"MP42","amount_pesewas":15000})";
  auto other = Send(manager_, "POST", "/api/expenses", reordered, key);
  EXPECT_EQ(other.status, 409) << other.body;
  EXPECT_EQ(Code(other), "idempotency_mismatch");
  // Body and key both match the first request, and only the session differs. The owner gets a
  // mismatch, neither the manager's expense replayed nor a second one recorded.
  EXPECT_EQ(Code(Send(owner_, "POST", "/api/expenses", body, key)), "idempotency_mismatch");

  // The refused bodies below use new keys. With the first key, the mismatch check could answer
  // before the body's fields were looked at.
  auto extra = Send(manager_, "POST", "/api/expenses",
                    R"({"category_id":"expcat-2","method":"cash","amount_pesewas":1,"customer_id":"x"})",
                    "7f0c1e2a-expense-2");
  EXPECT_EQ(extra.status, 400);
  EXPECT_EQ(Code(extra), "bad_json");
  // Amounts are whole pesewas, so 12.5 is refused, not rounded.
  auto fraction =
      Send(manager_, "POST", "/api/expenses",
           R"({"category_id":"expcat-2","method":"cash","amount_pesewas":12.5})", "7f0c1e2a-expense-3");
  EXPECT_EQ(Code(fraction), "bad_json");

  auto list = Send(manager_, "GET", "/api/expenses");
  ASSERT_EQ(list.status, 200) << list.body;
  // Six well-keyed posts were sent: one created, one replayed, two mismatched and two with bad
  // bodies. Only the first may leave a row.
  ASSERT_EQ(json::parse(list.body).size(), 1u);
  EXPECT_EQ(json::parse(list.body)[0], made);

  // A drawing's key works the same way.
  const std::string draw = R"({"method":"cash","note":"school fees","amount_pesewas":50000})";
  auto drawn = Send(owner_, "POST", "/api/drawings", draw, "7f0c1e2a-drawing-1");
  ASSERT_EQ(drawn.status, 201) << drawn.body;
  auto redrawn = Send(owner_, "POST", "/api/drawings", draw, "7f0c1e2a-drawing-1");
  EXPECT_EQ(redrawn.status, 200);
  EXPECT_EQ(redrawn.body, drawn.body);
  // A drawing has no category, and the field is absent altogether, not null.
  EXPECT_EQ(json::parse(drawn.body).contains("category_id"), false);
}

TEST_F(ExpensesHTTP, TheRouteGroupsAdmitTheirRolesOnly) {
  // The ids named x match no record and the bodies sent do not suit every route, yet 403 is
  // expected throughout. The role must therefore be checked before the lookup and before the body.
  struct Route {
    const char *method, *path;
  } owner_only[] = {{"GET", "/api/drawings"},
                    {"POST", "/api/drawings"},
                    {"POST", "/api/drawings/x/void"},
                    {"POST", "/api/expense-categories"},
                    {"PUT", "/api/expense-categories/expcat-1"},
                    {"POST", "/api/expense-categories/expcat-1/deactivate"}},
    managers[] = {{"GET", "/api/expense-categories"},
                  {"GET", "/api/expenses"},
                  {"POST", "/api/expenses"},
                  {"POST", "/api/expenses/x/void"}};
  for (const Route& r : owner_only) {
    for (const std::string& who : {manager_, cashier_}) {
      auto got =
          Send(who, r.method, r.path, R"({"method":"cash","amount_pesewas":100})", "7f0c1e2a-role-key");
      EXPECT_EQ(got.status, 403) << r.method << " " << r.path << ": " << got.body;
      EXPECT_EQ(Message(got), "You don't have permission to do that.");
    }
  }
  // Only the cashier is tried here; the other tests show the manager getting through on these four
  // routes.
  for (const Route& r : managers) {
    auto got = Send(cashier_, r.method, r.path, "{}", "7f0c1e2a-role-key");
    EXPECT_EQ(got.status, 403) << r.method << " " << r.path << ": " << got.body;
  }
  // The owner's drawing goes through; nothing was written by the refusals.
  auto drawn =
      Send(owner_, "POST", "/api/drawings", R"({"method":"cash","amount_pesewas":100})", "7f0c1e2a-role-key");
  // The sixteen refused calls above all carried this same key. A 201 shows that none of them
  // claimed it, as a claimed key would give a replay or a mismatch.
  EXPECT_EQ(drawn.status, 201) << drawn.body;
  EXPECT_EQ(json::parse(Send(owner_, "GET", "/api/drawings").body).size(), 1u);
}

TEST_F(ExpensesHTTP, CategoriesAndTheirEmptyDeactivateBody) {
  auto made = Send(owner_, "POST", "/api/expense-categories", R"({"name":"  Fuel "})");
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id = json::parse(made.body)["id"];
  // Whole objects are compared, so an extra field would fail as well as an untrimmed name.
  EXPECT_EQ(json::parse(made.body), json::parse(R"({"id":")" + id + R"(","name":"Fuel","active":true})"));
  auto renamed = Send(owner_, "PUT", "/api/expense-categories/" + id, R"({"name":"Generator fuel"})");
  EXPECT_EQ(renamed.status, 200) << renamed.body;
  // Rent is already in the list, as the first entry checked further down.
  EXPECT_EQ(Code(Send(owner_, "PUT", "/api/expense-categories/" + id, R"({"name":"Rent"})")),
            "duplicate_name");
  EXPECT_EQ(Send(owner_, "PUT", "/api/expense-categories/nope", R"({"name":"X"})").status, 404);

  const std::string deactivate = "/api/expense-categories/" + id + "/deactivate";
  EXPECT_EQ(Code(Send(owner_, "POST", deactivate, R"({"name":"x"})")), "bad_json");
  EXPECT_EQ(Code(Send(owner_, "POST", deactivate, "[]")), "bad_json");
  // An empty body, an empty object and a padded null all count as no body. The second and third
  // rounds hit a category that is already inactive and still get 200, so repeating the call is
  // harmless.
  for (const char* body : {"", "{}", " null "}) {
    auto off = Send(owner_, "POST", deactivate, body);
    ASSERT_EQ(off.status, 200) << "[" << body << "] " << off.body;
    EXPECT_EQ(json::parse(off.body)["active"], false);
  }

  // Only "1" lists inactive ones too.
  EXPECT_EQ(json::parse(Send(manager_, "GET", "/api/expense-categories?all=true").body).size(), 9u);
  auto all = json::parse(Send(manager_, "GET", "/api/expense-categories?all=1").body);
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[0]["name"], "Rent");
  // The new category comes last although G sorts before R, so the list is not alphabetical. The
  // name also shows that the rename outlived the deactivation.
  EXPECT_EQ(all[9]["name"], "Generator fuel");

  auto spent =
      Send(owner_, "POST", "/api/expenses",
           R"({"category_id":")" + id + R"(","method":"cash","amount_pesewas":5})", "7f0c1e2a-retired-1");
  EXPECT_EQ(spent.status, 400);
  EXPECT_EQ(Code(spent), "category_inactive");
}

TEST_F(ExpensesHTTP, VoidsAndListRanges) {
  auto made =
      Send(manager_, "POST", "/api/expenses",
           R"({"category_id":"expcat-5","method":"cash","expense_date":"2024-02-29","amount_pesewas":800})",
           "7f0c1e2a-void-1");
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id = json::parse(made.body)["id"];
  EXPECT_EQ(Code(Send(manager_, "POST", "/api/expenses/" + id + "/void", R"({"reason":" "})")),
            "reason_required");
  EXPECT_EQ(Code(Send(manager_, "POST", "/api/expenses/nope/void", R"({"reason":"x"})")), "not_found");
  // Recorded today, so the manager may void it although it belongs to 2024.
  auto voided = Send(manager_, "POST", "/api/expenses/" + id + "/void", R"({"reason":"wrong month"})");
  ASSERT_EQ(voided.status, 200) << voided.body;
  const json v = json::parse(voided.body);
  EXPECT_EQ(v["voided"], true);
  EXPECT_EQ(v["void_reason"], "wrong month");
  EXPECT_EQ(v["expense_date"], "2024-02-29");
  EXPECT_NE(v["void_business_date"], "");
  // Even the owner cannot void twice. The list check below compares against the first void's
  // answer, so it would also catch this second reason overwriting the first.
  auto twice = Send(owner_, "POST", "/api/expenses/" + id + "/void", R"({"reason":"again"})");
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(Code(twice), "already_voided");

  // The expense is dated on the last day of the range, so the end date is included. A voided
  // expense stays listed.
  auto listed = Send(owner_, "GET", "/api/expenses?from=2024-02-01&to=2024-02-29&category_id=expcat-5");
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(json::parse(listed.body).size(), 1u);
  EXPECT_EQ(json::parse(listed.body)[0], v);
  // The exact text matters: no matches give an empty array, not null.
  EXPECT_EQ(Send(owner_, "GET", "/api/expenses?from=2024-02-01&to=2024-02-29&category_id=expcat-1").body,
            "[]\n");

  // The first range runs backwards, the second covers 367 days counting both ends, and the third
  // has a month without its leading zero.
  struct Case {
    const char* query;
    const char* code;
  } refused[] = {{"from=2024-03-01&to=2024-02-01", "bad_range"},
                 {"from=2023-01-01&to=2024-01-02", "bad_range"},
                 {"from=2024-2-01&to=2024-02-29", "invalid_date"}};
  for (const Case& c : refused) {
    // The owner asks because drawings would answer a manager with 403 before looking at the dates.
    for (const char* path : {"/api/expenses?", "/api/drawings?"}) {
      auto r = Send(owner_, "GET", path + std::string(c.query));
      EXPECT_EQ(r.status, 400) << path << c.query;
      EXPECT_EQ(Code(r), c.code) << path << c.query;
    }
  }
}

TEST_F(ExpensesHTTP, TheCashUpCountsThemAndAClosedDayRefusesThem) {
  // The date is the server's own, so the close below names the day the server is working in,
  // whatever the test machine's clock or time zone says.
  const std::string today = json::parse(Send(owner_, "GET", "/api/cashups/today").body)["business_date"];
  ASSERT_EQ(Send(manager_, "POST", "/api/expenses",
                 R"({"category_id":"expcat-4","method":"cash","amount_pesewas":1200})", "7f0c1e2a-cashup-1")
                .status,
            201);
  ASSERT_EQ(
      Send(owner_, "POST", "/api/drawings", R"({"method":"momo","amount_pesewas":300})", "7f0c1e2a-cashup-2")
          .status,
      201);
  const json day = json::parse(Send(owner_, "GET", "/api/cashups/today").body);
  EXPECT_EQ(day["terms"]["cash"]["expenses"], -1200);
  EXPECT_EQ(day["terms"]["momo"]["drawings"], -300);
  // With no sales, expected cash is just the cash expense, 0 - 1200 = -1200. The momo drawing of
  // 300 stays out of it; counting it would give -1500.
  EXPECT_EQ(day["expected_cash_pesewas"], -1200);

  // Nothing counted against the expected -GH₵ 12.00: the note explains it.
  auto closed =
      Send(owner_, "POST", "/api/cashups/" + today + "/close",
           R"({"opening_float_pesewas":0,"counted_cash_pesewas":0,"counted_momo_pesewas":0,"note":"test"})");
  ASSERT_EQ(closed.status, 200) << closed.body;
  // Category, method and role are all acceptable and the key is new, so the closed day is the only
  // ground for refusal. No expense_date is sent, and the entry still falls on that day.
  auto refused =
      Send(owner_, "POST", "/api/expenses",
           R"({"category_id":"expcat-4","method":"cash","amount_pesewas":5})", "7f0c1e2a-cashup-3");
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_EQ(Code(refused), "day_closed");
  EXPECT_EQ(Code(Send(owner_, "POST", "/api/drawings", R"({"method":"cash","amount_pesewas":5})",
                      "7f0c1e2a-cashup-4")),
            "day_closed");
}

}  // namespace
}  // namespace tavro::testing
