// The customer routes behind the real signed-in guard and role guard, served
// on a loopback port and driven over HTTP.
#include "customers/handler.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "customers/fixture_test.hpp"
#include "testkit/routes.hpp"

namespace tavro::customers {
namespace {

using testing::CustomersDB;

// Keeps what it is asked to print.
class KeptPrinter final : public Printer {
 public:
  // Slips arrive through the print route while the test body reads them, so both sides take mu
  // before touching jobs. The text is a view, so it is copied into a string that lasts beyond the
  // call. It never fails, so these tests meet the print route's success answer or a refusal made
  // before printing.
  Result<void> Print(std::stop_token, std::string_view text) override {
    std::lock_guard lock(mu);
    jobs.emplace_back(text);
    return {};
  }
  std::mutex mu;
  std::vector<std::string> jobs;
};

// Member order matters here: handler_ holds a reference into t and a pointer to printer_, http_
// mounts the routes of handler_, and the cookies come from http_. Each is declared after what it
// uses, so it is built later and torn down earlier.
class CustomersHTTP : public ::testing::Test {
 protected:
  using Reply = testkit::Reply;

  // An empty cookie sends the request as nobody signed in.
  Reply Do(const std::string& cookie, const std::string& method, const std::string& target,
           const std::string& body = "", httpx::Headers h = {}) {
    return http_.Send(cookie, method, target, body, std::move(h));
  }

  CustomersDB t;
  KeptPrinter printer_;
  Handler handler_{t.svc(),
                   [] {
                     // The width differs from the default of 80, so a reply of 58 shows that these
                     // settings were really read.
                     return Result<ShopInfo>(ShopInfo{"Ama's Shop", "024", 58, "Come again"});
                   },
                   &printer_};
  testkit::RoutesServer http_{t.pool(), t.clock(), [this](api::Router& api) { handler_.Routes(api); }};
  std::string owner = http_.SignIn(t.owner.id), manager = http_.SignIn(t.manager.id),
              cashier = http_.SignIn(t.cashier.id);
};

// Follows one customer through create, read and update, then tries bodies and callers that must be
// turned away.
TEST_F(CustomersHTTP, CreateGetUpdateAndTheReplyShape) {
  auto made =
      Do(cashier, "POST", "/api/customers", R"({"name":" Ama ","phone":"024","credit_limit_pesewas":5000})");
  ASSERT_EQ(made.status, 201) << made.json.dump();
  std::vector<std::string> keys;
  for (auto it = made.json.begin(); it != made.json.end(); ++it) keys.push_back(it.key());
  // The expected names aren't in alphabetical order, so this pins the order of the keys in the
  // reply as well as which ones are there.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "phone", "credit_limit_pesewas", "active",
                                            "balance_pesewas", "aging", "last_payment_at",
                                            "days_since_last_payment", "created_at"}));
  EXPECT_EQ(made.json["aging"].dump(), R"({"d0_30":0,"d31_60":0,"d61_90":0,"d90_plus":0})");
  EXPECT_EQ(made.json["credit_limit_pesewas"], 0) << "a cashier sets no limit";
  EXPECT_TRUE(made.json["last_payment_at"].is_null());
  EXPECT_TRUE(made.json["days_since_last_payment"].is_null());
  // The test clock stands still at this instant, so the time can be compared exactly.
  EXPECT_EQ(made.json["created_at"], "2026-03-05T12:00:00Z");
  const std::string id = made.json["id"];

  auto got = Do(cashier, "GET", "/api/customers/" + id);
  EXPECT_EQ(got.status, 200);
  // The whole text is compared, so a customer read back must match the create reply in every
  // field.
  EXPECT_EQ(got.json.dump(), made.json.dump());

  auto up = Do(manager, "PUT", "/api/customers/" + id,
               R"({"name":"Ama","credit_limit_pesewas":null,"no_limit":false})");
  EXPECT_EQ(up.status, 200) << up.json.dump();
  // A cashier's limit is dropped silently on create (5000 became 0), but on update one that
  // differs from the stored limit is refused.
  up = Do(cashier, "PUT", "/api/customers/" + id, R"({"name":"Ama","credit_limit_pesewas":7000})");
  EXPECT_EQ(up.status, 403);
  EXPECT_EQ(up.Code(), "forbidden");

  // Sent as the owner, so the role can't be the reason: an unknown key and a fraction of a pesewa
  // each make the body unreadable.
  EXPECT_EQ(Do(owner, "POST", "/api/customers", R"({"name":"X","extra":1})").Code(), "bad_json");
  EXPECT_EQ(Do(owner, "POST", "/api/customers", R"({"name":"X","credit_limit_pesewas":1.5})").Code(),
            "bad_json");
  EXPECT_EQ(Do(owner, "GET", "/api/customers/nobody").status, 404);
  EXPECT_EQ(Do("", "GET", "/api/customers").status, 401);
}

// Of three customers one owes money, one is clear and one is inactive, so each flag gives a
// different count.
TEST_F(CustomersHTTP, ListFlagsAreOnlyOne) {
  const std::string debtor = t.Customer("Debtor");
  t.CreditSale(debtor, 100);
  t.Customer("Clear");
  t.Customer("Gone", false);
  auto count = [&](const std::string& query) {
    auto r = Do(cashier, "GET", "/api/customers" + query);
    EXPECT_EQ(r.status, 200);
    // A reply that isn't an array counts as 99, because an error object with its single "error"
    // key has size 1 and would pass for the one debtor expected below.
    return r.json.is_array() ? r.json.size() : 99u;
  };
  EXPECT_EQ(count(""), 2u);
  EXPECT_EQ(count("?debtors=1"), 1u);
  // Only the value 1 turns a flag on. With "true" the filter stays off and both active customers
  // are listed.
  EXPECT_EQ(count("?debtors=true"), 2u);
  // The flag adds the inactive customer to the two active ones; it doesn't list inactive ones
  // alone.
  EXPECT_EQ(count("?inactive=1"), 3u);
  EXPECT_EQ(count("?inactive=yes"), 2u);
  // The search ignores case: "deb" finds "Debtor".
  EXPECT_EQ(count("?q=deb"), 1u);
  auto none = Do(cashier, "GET", "/api/customers?q=zzz");
  EXPECT_EQ(none.json.dump(), "[]");
}

// Starts with a customer who has no history, then makes one credit sale and looks for it in both
// views.
TEST_F(CustomersHTTP, StatementAndOpenSales) {
  const std::string c = t.Customer("Esi");
  auto st = Do(cashier, "GET", "/api/customers/" + c + "/statement");
  ASSERT_EQ(st.status, 200);
  EXPECT_EQ(st.json["entries"].dump(), "[]");
  EXPECT_EQ(Do(cashier, "GET", "/api/customers/" + c + "/open-sales").json.dump(), "[]");

  const std::string sale = t.Sale(c, {.credit = 700, .receipt_no = "260305-0001"});
  st = Do(cashier, "GET", "/api/customers/" + c + "/statement");
  ASSERT_EQ(st.json["entries"].size(), 1u);
  // Comparing the entry as text pins key order and the empty strings too. The sale of 700 is a
  // debit, so the running balance rises from 0 to 700.
  EXPECT_EQ(st.json["entries"][0].dump(),
            R"({"id":")" + sale +
                R"(","date":"2026-03-05","kind":"credit_sale","ref":"260305-0001","debit_pesewas":700,)"
                R"("credit_pesewas":0,"running_pesewas":700,"voided":false,"note":"","created_by":""})");
  EXPECT_EQ(st.json["customer"]["balance_pesewas"], 700);
  auto open = Do(cashier, "GET", "/api/customers/" + c + "/open-sales");
  EXPECT_EQ(open.json.dump(), R"([{"sale_id":")" + sale +
                                  R"(","receipt_no":"260305-0001","business_date":"2026-03-05",)"
                                  R"("credit_pesewas":700,"paid_pesewas":0,"open_pesewas":700}])");
  // An unknown customer is an error in both views, unlike a known one with nothing to show, who
  // gets an empty list.
  EXPECT_EQ(Do(cashier, "GET", "/api/customers/nobody/open-sales").Code(), "customer_not_found");
  EXPECT_EQ(Do(cashier, "GET", "/api/customers/nobody/statement").Code(), "customer_not_found");
}

// Each accepted form of an empty body gets its own customer, so every 200 comes from deactivating
// someone still active.
TEST_F(CustomersHTTP, DeactivateIsForOwnersAndManagersWithAnEmptyBody) {
  const std::string a = t.Customer("A"), b = t.Customer("B"), c = t.Customer("C");
  auto r = Do(cashier, "POST", "/api/customers/" + a + "/deactivate");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.Code(), "forbidden");
  // The last case is a JSON empty string, two quote characters, which is not the same as sending
  // no body.
  for (const char* bad : {R"({"reason":"x"})", "[]", "1", "{", R"("")"})
    EXPECT_EQ(Do(manager, "POST", "/api/customers/" + a + "/deactivate", bad).Code(), "bad_json") << bad;
  r = Do(manager, "POST", "/api/customers/" + a + "/deactivate");
  EXPECT_EQ(r.status, 200) << r.json.dump();
  EXPECT_EQ(r.json["active"], false);
  EXPECT_EQ(Do(owner, "POST", "/api/customers/" + b + "/deactivate", "{}").status, 200);
  // Besides no body at all, an empty object and null count as empty, with spaces around them
  // allowed.
  EXPECT_EQ(Do(owner, "POST", "/api/customers/" + c + "/deactivate", " null ").status, 200);
  // A debt blocks deactivation even for the owner; 100 pesewas read as 1.00 in the message.
  const std::string d = t.Customer("D");
  t.CreditSale(d, 100);
  r = Do(owner, "POST", "/api/customers/" + d + "/deactivate");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json["error"]["message"], "D still owes GH₵ 1.00.");
  // A body of white space passes the body check, so the answer is about the unknown customer.
  EXPECT_EQ(Do(owner, "POST", "/api/customers/nobody/deactivate", " \n").Code(), "customer_not_found");
}

TEST_F(CustomersHTTP, PaymentsNeedAKeyFirstAndTheirFingerprintCoversTheCustomer) {
  const std::string a = t.Customer("A"), b = t.Customer("B");
  t.CreditSale(a, 1000);
  t.CreditSale(b, 1000);
  const std::string body = R"({"method":"cash","amount_pesewas":400})";
  // The body is no JSON at all, yet the missing key is reported, so the key is checked before the
  // body is read.
  EXPECT_EQ(Do(cashier, "POST", "/api/customers/" + a + "/payments", "not json").Code(),
            "idempotency_key_required");
  // A request refused for its body doesn't use up the key: the next one sends the same key and is
  // posted with 201.
  EXPECT_EQ(Do(cashier, "POST", "/api/customers/" + a + "/payments", R"({"method":"cash","x":1})",
               {{"Idempotency-Key", "pay-key-0001"}})
                .Code(),
            "bad_json");
  auto made =
      Do(cashier, "POST", "/api/customers/" + a + "/payments", body, {{"Idempotency-Key", "pay-key-0001"}});
  ASSERT_EQ(made.status, 201) << made.json.dump();
  std::vector<std::string> keys;
  for (auto it = made.json.begin(); it != made.json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "customer_id", "customer_name", "method", "momo_ref",
                                            "receipt_no", "business_date", "amount_pesewas",
                                            "balance_after_pesewas", "allocations", "voided", "void_reason",
                                            "created_at", "created_by_name"}));
  auto again =
      Do(cashier, "POST", "/api/customers/" + a + "/payments", body, {{"Idempotency-Key", "pay-key-0001"}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.json.dump(), made.json.dump());
  // Key and body are the same as before and only the customer in the path differs, which is enough
  // to make it another request.
  EXPECT_EQ(
      Do(cashier, "POST", "/api/customers/" + b + "/payments", body, {{"Idempotency-Key", "pay-key-0001"}})
          .Code(),
      "idempotency_mismatch");

  auto payback =
      Do(cashier, "POST", "/api/customers/" + a + "/payback", body, {{"Idempotency-Key", "pay-key-0002"}});
  EXPECT_EQ(payback.status, 403);
  // This general message comes from the guard on the route. The service has its own wording for a
  // cashier, so the request never got that far.
  EXPECT_EQ(payback.json["error"]["message"], "You don't have permission to do that.");
  EXPECT_EQ(Do(manager, "POST", "/api/customers/" + a + "/payback", body).Code(), "idempotency_key_required");
  EXPECT_EQ(Do(cashier, "POST", "/api/customers/collections/" + made.json["id"].get<std::string>() + "/void",
               R"({"reason":"x"})")
                .status,
            403);
}

TEST_F(CustomersHTTP, CollectionSlipsForWhoMaySeeThem) {
  const std::string c = t.Customer("Esi");
  t.CreditSale(c, 5000);
  const std::string mine = t.Collection(c, 1000);  // taken by the cashier today
  const std::string others = id::New();
  // Written straight to the table because the row needs yesterday's date and the manager as its
  // taker. The figures follow the sale: 5000 owed less 2000 leaves 3000.
  t.Exec(
      "INSERT INTO payment (id, customer_id, method, amount_pesewas, momo_ref, business_date, receipt_no, "
      "balance_after_pesewas, created_at, created_by) VALUES (?, ?, 'momo', 2000, 'MP-9', ?, '260304-0002', "
      "3000, ?, ?)",
      {others, c, t.Date(-1), t.Now(), t.manager.id});

  auto slip = Do(cashier, "GET", "/api/customers/collections/" + mine + "/receipt");
  ASSERT_EQ(slip.status, 200) << slip.json.dump();
  EXPECT_EQ(slip.json["width_mm"], 58);
  const std::string text = slip.json["text"];
  for (const char* part : {"Ama's Shop", "Come again", "Esi", "Cashier"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;

  // Another user's collection of yesterday is not the cashier's to see.
  auto hidden = Do(cashier, "GET", "/api/customers/collections/" + others + "/receipt");
  EXPECT_EQ(hidden.status, 404);
  EXPECT_EQ(hidden.json["error"]["message"], "That payment doesn't exist.");
  // Printing hides the collection just as reading does, and the single job counted at the end
  // shows that nothing was printed here.
  EXPECT_EQ(Do(cashier, "POST", "/api/customers/collections/" + others + "/print").Code(),
            "collection_not_found");
  auto owners = Do(owner, "GET", "/api/customers/collections/" + others + "/receipt");
  ASSERT_EQ(owners.status, 200);
  // The manager's collection was paid by momo, so its slip carries the reference.
  EXPECT_NE(owners.json["text"].get<std::string>().find("MP-9"), std::string::npos);
  EXPECT_EQ(Do(owner, "GET", "/api/customers/collections/nobody/receipt").Code(), "collection_not_found");

  // A voided collection's slip still prints, marked.
  t.VoidCollection(mine);
  auto printed = Do(cashier, "POST", "/api/customers/collections/" + mine + "/print");
  ASSERT_EQ(printed.status, 200) << printed.json.dump();
  EXPECT_EQ(printed.json.dump(), R"({"printed":true})");
  std::lock_guard lock(printer_.mu);
  ASSERT_EQ(printer_.jobs.size(), 1u);
  EXPECT_NE(printer_.jobs[0].find("VOIDED"), std::string::npos);
}

}  // namespace
}  // namespace tavro::customers
