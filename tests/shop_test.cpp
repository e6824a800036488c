// A shop from the outside: first-run setup, sign-in, the catalogue with
// roles and costs (and compressed for the till), and the LAN switch with
// its in-process restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "http.hpp"
#include "process.hpp"
#include "testkit/gzip.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

// Drives a server process over HTTP, a new one for each test, since gtest builds the fixture anew.
// SetUp starts the server and notes its port and boot id. Most tests then call SetUpShop for the
// owner's cookie, and pass state from step to step as cookies and ids read out of earlier replies.
// port_ and boot_ describe the first start only: after the in-process restart a test must use what
// the second WaitReady gives.
class Shop : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can take port_ as set.
  void SetUp() override {
    // Port 0 lets the system choose a free port, so the real one is known only from the ready
    // report.
    server_ = std::make_unique<Process>(
        std::vector<std::string>{"serve", "--data-dir", dir_.path(), "--port", "0"});
    auto ready = server_->WaitReady();
    // Must come before ready is dereferenced; on failure the server's own error output is shown.
    ASSERT_TRUE(ready) << server_->Stderr();
    port_ = ready->port;
    boot_ = ready->boot;
  }

  // Works once per test, as a second setup is answered 409. The reply comes back unchecked so that
  // the caller can assert on it or take its cookie. The blanks around the shop name are
  // deliberate: the status route is expected to give it back without them.
  Reply SetUpShop() {
    return Http(port_).Json(
        "POST", "/api/setup",
        R"({"shop_name":" Ama's Shop ","shop_phone":"024","owner_name":"Ama","owner_pin":"1234"})");
  }

  // Declared before server_, so it is destroyed after it and the folder object outlives the
  // process using it.
  TempDir dir_;
  std::unique_ptr<Process> server_;
  int port_ = 0;
  // Boot id of the first start, kept so that a restart can be told from the same run still
  // answering.
  std::string boot_;
};

TEST_F(Shop, SetupSignsTheOwnerInOnce) {
  auto status = Http(port_).Get("/api/setup/status");
  ASSERT_EQ(status.status, 200);
  // Comparing parsed values leaves key order and spacing out of the test.
  EXPECT_EQ(json::parse(status.body), json::parse(R"({"configured":false,"shop_name":""})"));

  // Signed-in routes need a session; POSTs need JSON.
  EXPECT_EQ(Http(port_).Get("/api/auth/me").status, 401);
  // Sent without a cookie too, yet the expected answer is 400 and not 401: the JSON check comes
  // before the session check.
  auto no_json = Http(port_).Do("POST", "/api/auth/logout", {}, "");
  EXPECT_EQ(no_json.status, 400);
  EXPECT_NE(no_json.body.find("\"json_required\""), std::string::npos);

  auto done = SetUpShop();
  ASSERT_EQ(done.status, 201) << done.body;
  const std::string cookie = CookieOf(done);
  // rfind from position 0 can match only at the very start, so this is a prefix test; any other
  // text gives npos.
  ASSERT_EQ(cookie.rfind("tavro_session=", 0), 0u);
  auto me = Http(port_).Get("/api/auth/me", {{"Cookie", cookie}});
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(json::parse(me.body)["name"], "Ama");

  auto again = Http(port_).Json("POST", "/api/setup",
                                R"({"shop_name":"X","shop_phone":"","owner_name":"B","owner_pin":"1"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_NE(again.body.find("\"already_set_up\""), std::string::npos);
  // Shows two things: the refused second setup did not store "X", and the first name was stored
  // without its outer blanks.
  EXPECT_EQ(json::parse(Http(port_).Get("/api/setup/status").body)["shop_name"], "Ama's Shop");
}

TEST_F(Shop, CashierSeesProductsWithoutCosts) {
  const std::string owner = CookieOf(SetUpShop());
  auto created = Http(port_).Json("POST", "/api/users", R"({"name":"Kofi","role":"cashier","pin":"5678"})",
                                  {{"Cookie", owner}});
  ASSERT_EQ(created.status, 201) << created.body;
  // Sign-in names the user by id, not by name, so the id has to be kept.
  const std::string kofi_id = json::parse(created.body)["id"];

  auto product = Http(port_).Json("POST", "/api/products", kRice, {{"Cookie", owner}});
  ASSERT_EQ(product.status, 201) << product.body;
  // The owner does get the cost field. Without this check, its absence for the cashier below would
  // prove little.
  EXPECT_NE(product.body.find("avg_cost_pesewas_per_base"), std::string::npos);

  // The raw string ends at )" so the quote before it belongs to the JSON; the pieces join to
  // {"user_id":"<id>","pin":"5678"}.
  auto login =
      Http(port_).Json("POST", "/api/auth/login", R"({"user_id":")" + kofi_id + R"(","pin":"5678"})");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string cashier = CookieOf(login);
  auto list = Http(port_).Get("/api/products", {{"Cookie", cashier}});
  ASSERT_EQ(list.status, 200) << list.body;
  // Checked first so that the missing cost below cannot come from an empty list.
  EXPECT_NE(list.body.find("\"Rice\""), std::string::npos);
  // A search of the whole text catches the field at any depth, and any other name containing
  // avg_cost.
  EXPECT_EQ(list.body.find("avg_cost"), std::string::npos);
  auto stock = Http(port_).Get("/api/stock", {{"Cookie", cashier}});
  ASSERT_EQ(stock.status, 200) << stock.body;
  EXPECT_EQ(stock.body.find("cost"), std::string::npos);
  // The body holds no product at all, yet 403 is expected: the role is judged before the body.
  EXPECT_EQ(Http(port_).Json("POST", "/api/products", "{}", {{"Cookie", cashier}}).status, 403);
  EXPECT_EQ(Http(port_).Get("/api/users", {{"Cookie", cashier}}).status, 403);
}

TEST_F(Shop, LANSwitchRestartsInProcessAndAcceptsAddresses) {
  // Only the Host header claims the LAN address; the request itself is sent like the others.
  const std::string host = "192.168.1.20:" + std::to_string(port_);
  EXPECT_EQ(Http(port_).Get("/api/health", {{"Host", host}}).status, 403);

  // Not before the shop is set up.
  const std::string owner = CookieOf(SetUpShop());
  auto lan = Http(port_).Json("PUT", "/api/system/lan", R"({"enabled":true})", {{"Cookie", owner}});
  ASSERT_EQ(lan.status, 200) << lan.body;
  EXPECT_EQ(json::parse(lan.body), json::parse(R"({"restarting":true})"));

  // The same process reports ready a second time, with a new boot id and a port of its own, so
  // port_ is not used from here on.
  auto second = server_->WaitReady(1);
  ASSERT_TRUE(second) << server_->Stderr();
  EXPECT_NE(second->boot, boot_);
  // --port 0 again picks a free port; the mode came from config.json.
  std::ifstream cfg(dir_.path() + "/config.json");
  EXPECT_EQ(json::parse(cfg)["lan_mode"], true);
  // The same kind of Host that got 403 above is now accepted; it has to name the new port.
  auto health =
      Http(second->port).Get("/api/health", {{"Host", "192.168.1.20:" + std::to_string(second->port)}});
  EXPECT_EQ(health.status, 200) << health.body;
  // Ties the answer to the restarted run, not to one left over from before.
  EXPECT_EQ(json::parse(health.body)["boot"], second->boot);
  // Sessions live in the database, so the owner is still signed in.
  auto get = Http(second->port).Get("/api/system/lan", {{"Cookie", owner}});
  ASSERT_EQ(get.status, 200) << get.body;
  EXPECT_EQ(json::parse(get.body)["enabled"], true);
}

// Follows one customer through both roles: a cashier may add, list and read a statement, but
// cannot grant credit or deactivate.
TEST_F(Shop, CustomerAccountsWithTheirRoles) {
  const std::string owner = CookieOf(SetUpShop());
  auto created = Http(port_).Json("POST", "/api/users", R"({"name":"Kofi","role":"cashier","pin":"5678"})",
                                  {{"Cookie", owner}});
  ASSERT_EQ(created.status, 201) << created.body;
  auto login = Http(port_).Json(
      "POST", "/api/auth/login",
      R"({"user_id":")" + std::string(json::parse(created.body)["id"]) + R"(","pin":"5678"})");
  const std::string cashier = CookieOf(login);

  auto made = Http(port_).Json("POST", "/api/customers", R"({"name":"Esi","credit_limit_pesewas":90000})",
                               {{"Cookie", cashier}});
  ASSERT_EQ(made.status, 201) << made.body;
  const json esi = json::parse(made.body);
  // A cashier's credit limit is not refused but dropped: 90000 was asked for and 0 is stored.
  EXPECT_EQ(esi["credit_limit_pesewas"], 0);
  const std::string id = esi["id"];
  auto list = Http(port_).Get("/api/customers", {{"Cookie", cashier}});
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(json::parse(list.body).size(), 1u);
  auto statement = Http(port_).Get("/api/customers/" + id + "/statement", {{"Cookie", cashier}});
  ASSERT_EQ(statement.status, 200) << statement.body;
  // A new customer's entries must be an empty array; null would not compare equal.
  EXPECT_EQ(json::parse(statement.body)["entries"], json::array());

  EXPECT_EQ(
      Http(port_).Json("POST", "/api/customers/" + id + "/deactivate", "{}", {{"Cookie", cashier}}).status,
      403);
  // The same request on the same customer succeeds for the owner, so the 403 above was about the
  // role.
  auto off = Http(port_).Json("POST", "/api/customers/" + id + "/deactivate", "{}", {{"Cookie", owner}});
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(json::parse(off.body)["active"], false);
}

TEST_F(Shop, RingingUpAtTheTill) {
  const std::string owner = CookieOf(SetUpShop());
  auto created = Http(port_).Json("POST", "/api/users", R"({"name":"Kofi","role":"cashier","pin":"5678"})",
                                  {{"Cookie", owner}});
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string kofi_id = json::parse(created.body)["id"];
  // Quantities are in thousandths of the base unit: a factor of 1000 is one kg, and the opening
  // 25000 is 25 kg. The price is 1500 for each kg.
  auto product = Http(port_).Json("POST", "/api/products", R"({
      "name":"Rice","category_id":null,"base_unit":"kg","allow_negative_stock":false,"aliases":["shinkafa"],
      "variants":[{"name":"","sku":"","reorder_level_milli":0,
                   "units":[{"name":"kg","factor_milli":1000,"price_pesewas":1500,"is_default":true}],
                   "opening":{"qty_milli":25000,"cost_pesewas_per_base":1200}}]})",
                                  {{"Cookie", owner}});
  ASSERT_EQ(product.status, 201) << product.body;
  // The server makes the ids, so the sale below must take the variant and its unit from this
  // reply.
  const json variant = json::parse(product.body)["variants"][0];
  const std::string cashier = CookieOf(
      Http(port_).Json("POST", "/api/auth/login", R"({"user_id":")" + kofi_id + R"(","pin":"5678"})"));

  auto catalogue = Http(port_).Get("/api/pos/catalogue", {{"Cookie", cashier}});
  ASSERT_EQ(catalogue.status, 200) << catalogue.body;
  EXPECT_EQ(json::parse(catalogue.body)["items"][0]["aliases"], json::array({"shinkafa"}));
  EXPECT_EQ(Http(port_)
                .Get("/api/pos/catalogue", {{"Cookie", cashier}, {"If-None-Match", catalogue.Header("ETag")}})
                .status,
            304);

  // The sums must agree: 2000 thousandths are 2 kg, at 1500 each 3000, which is both the payment
  // and the expected total; 5000 tendered leaves 2000 change. The extra braces around the line and
  // the payment make each an array of one object.
  const json sale{{"lines",
                   {{{"variant_id", variant["id"]},
                     {"sell_unit_id", variant["units"][0]["id"]},
                     {"qty_milli", 2000},
                     {"line_discount_pesewas", 0}}}},
                  {"cart_discount_pesewas", 0},
                  {"payments", {{{"method", "cash"}, {"amount_pesewas", 3000}}}},
                  {"cash_tendered_pesewas", 5000},
                  {"expected_total_pesewas", 3000}};
  auto rung = Http(port_).Json("POST", "/api/sales", sale.dump(),
                               {{"Cookie", cashier}, {"Idempotency-Key", "till-1-0000000001"}});
  ASSERT_EQ(rung.status, 201) << rung.body;
  EXPECT_EQ(json::parse(rung.body)["change_pesewas"], 2000);
  EXPECT_EQ(rung.body.find("cost"), std::string::npos);
  // The same body under another key is a sale of its own, not a repeat of the first; the owner's
  // list below counts both.
  auto owners = Http(port_).Json("POST", "/api/sales", sale.dump(),
                                 {{"Cookie", owner}, {"Idempotency-Key", "till-2-0000000001"}});
  ASSERT_EQ(owners.status, 201) << owners.body;

  // Whatever the query asks, a cashier's list is today's own sales.
  auto list = Http(port_).Get(
      "/api/sales?date=2020-01-01&cashier_id=" + json::parse(owners.body)["cashier_id"].get<std::string>(),
      {{"Cookie", cashier}});
  ASSERT_EQ(list.status, 200) << list.body;
  const json mine = json::parse(list.body);
  ASSERT_EQ(mine.size(), 1u) << list.body;
  // The query named the owner's cashier_id and an old date, so finding the cashier's own sale
  // shows that both were overridden.
  EXPECT_EQ(mine[0]["id"], json::parse(rung.body)["id"]);
  EXPECT_EQ(json::parse(Http(port_).Get("/api/sales", {{"Cookie", owner}}).body).size(), 2u);
  auto stock = Http(port_).Get("/api/stock", {{"Cookie", owner}});
  // Two sales of 2000 from the opening 25000 leave 21000. This has to be read before the credit
  // sale, which takes stock again.
  EXPECT_NE(stock.body.find("21000"), std::string::npos) << stock.body;

  // On credit: the till reads the customer's account, within the limit the
  // sale goes through and the customer owes it; past the limit it is refused.
  auto customer = Http(port_).Json("POST", "/api/customers", R"({"name":"Ama","credit_limit_pesewas":4000})",
                                   {{"Cookie", owner}});
  ASSERT_EQ(customer.status, 201) << customer.body;
  const std::string ama = json::parse(customer.body)["id"];
  // Lines and expected total stay as they were; only the customer and the way of paying change,
  // and no cash is tendered.
  json on_credit = sale;
  on_credit["customer_id"] = ama;
  on_credit["payments"] = {{{"method", "credit"}, {"amount_pesewas", 3000}}};
  on_credit.erase("cash_tendered_pesewas");
  auto credit = Http(port_).Json("POST", "/api/sales", on_credit.dump(),
                                 {{"Cookie", cashier}, {"Idempotency-Key", "till-1-0000000002"}});
  ASSERT_EQ(credit.status, 201) << credit.body;
  auto account = Http(port_).Get("/api/customers/" + ama, {{"Cookie", owner}});
  ASSERT_EQ(account.status, 200) << account.body;
  EXPECT_EQ(json::parse(account.body)["balance_pesewas"], 3000) << account.body;
  // The customer owes 3000 already, and another 3000 would make 6000 against a limit of 4000. The
  // fresh key keeps this from being taken for a repeat of the sale that went through.
  auto over = Http(port_).Json("POST", "/api/sales", on_credit.dump(),
                               {{"Cookie", cashier}, {"Idempotency-Key", "till-1-0000000003"}});
  EXPECT_NE(over.status, 201) << over.body;
  // The test leaves the exact status open and knows the refusal by this field.
  EXPECT_NE(over.body.find("needed_pesewas"), std::string::npos) << over.body;
}

TEST_F(Shop, TheTillsCatalogueGoesCompressedWhereTakenWithItsTagRule) {
  const std::string owner = CookieOf(SetUpShop());
  // Returns nothing because ASSERT needs a void function; a failure leaves the lambda, not the
  // test. The number gives each product its own name.
  const auto add_product = [&](int n) {
    const json product{
        {"name", "Rice " + std::to_string(n)},
        {"category_id", nullptr},
        {"base_unit", "kg"},
        {"allow_negative_stock", false},
        {"aliases", json::array()},
        {"variants",
         {{{"name", ""},
           {"sku", ""},
           {"reorder_level_milli", 0},
           {"units",
            {{{"name", "kg"}, {"factor_milli", 1000}, {"price_pesewas", 1500}, {"is_default", true}}}},
           {"opening", {{"qty_milli", 1000}, {"cost_pesewas_per_base", 1200}}}}}}};
    auto made = Http(port_).Json("POST", "/api/products", product.dump(), {{"Cookie", owner}});
    ASSERT_EQ(made.status, 201) << made.body;
  };
  // Past the size below which answers go as they are.
  for (int i = 0; i < 6; ++i) add_product(i);
  // An empty argument leaves its header out altogether, which is not the same as sending it empty.
  const auto get = [&](std::string accept, std::string tag = "") {
    Http::HeaderList headers{{"Cookie", owner}};
    if (!accept.empty()) headers.emplace_back("Accept-Encoding", accept);
    if (!tag.empty()) headers.emplace_back("If-None-Match", tag);
    return Http(port_).Get("/api/pos/catalogue", headers);
  };

  const Reply plain = get("");
  ASSERT_EQ(plain.status, 200) << plain.body;
  // Guards the premise of the test: a body too small would go uncompressed whatever the client
  // accepts.
  ASSERT_GT(plain.body.size(), 1024u);
  const std::string tag = plain.Header("ETag");
  // A strong tag is a quoted string, so 66 means 64 characters between two quotes.
  ASSERT_EQ(tag.size(), 66u) << tag;
  EXPECT_EQ(plain.Header("Content-Encoding"), "");
  // Sent even with the plain form, so that a cache keeps the two forms apart.
  EXPECT_EQ(plain.Header("Vary"), "Accept-Encoding");

  // Naming gzip is not enough: q=0 forbids it, so "gzip;q=0, br" gets the plain form, while "*"
  // allows any coding and so gets gzip.
  struct Case {
    std::string accept;
    bool gzip;
  } cases[] = {{"gzip, deflate, br, zstd", true}, {"gzip;q=0, br", false}, {"identity", false}, {"*", true}};
  for (const Case& c : cases) {
    const Reply r = get(c.accept);
    ASSERT_EQ(r.status, 200) << c.accept;
    EXPECT_EQ(r.Header("Content-Encoding"), c.gzip ? "gzip" : "") << c.accept;
    EXPECT_EQ(r.Header("Vary"), "Accept-Encoding") << c.accept;
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache") << c.accept;
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8") << c.accept;
    // The compressed bytes differ while the content is the same, hence the same tag marked weak
    // with W/.
    EXPECT_EQ(r.Header("ETag"), c.gzip ? "W/" + tag : tag) << c.accept;
    if (c.gzip) {
      EXPECT_LT(r.body.size(), plain.body.size() / 2) << c.accept;
      EXPECT_EQ(testkit::Gunzip(r.body), plain.body) << c.accept;
    } else {
      EXPECT_EQ(r.body, plain.body) << c.accept;
    }
  }

  // Either form's tag says unchanged; the 304 carries the tag of the form
  // the client holds, and the same Vary.
  const std::string weak = "W/" + tag;
  // The weak tag comes back in just one case, when gzip is accepted and the weak tag was sent. A
  // client that accepts gzip but sends the strong tag holds the plain form and gets the strong
  // tag; one that does not accept gzip gets the strong tag for either.
  struct Unchanged {
    std::string accept, if_none_match, etag;
  } unchanged[] = {
      {"gzip", weak, weak},
      {"gzip", tag, tag},
      {"", weak, tag},
      {"", tag, tag},
  };
  for (const Unchanged& c : unchanged) {
    const Reply r = get(c.accept, c.if_none_match);
    EXPECT_EQ(r.status, 304) << c.accept << " " << c.if_none_match;
    EXPECT_EQ(r.body, "") << c.accept << " " << c.if_none_match;
    EXPECT_EQ(r.Header("ETag"), c.etag) << c.accept << " " << c.if_none_match;
    EXPECT_EQ(r.Header("Vary"), "Accept-Encoding") << c.accept << " " << c.if_none_match;
    EXPECT_EQ(r.Header("Content-Encoding"), "") << c.accept << " " << c.if_none_match;
  }

  // A changed catalogue is sent again, compressed, under a new tag.
  add_product(6);
  // The weak tag is now out of date, so the same request that gave 304 above must give a full
  // answer.
  const Reply changed = get("gzip", weak);
  ASSERT_EQ(changed.status, 200);
  EXPECT_EQ(changed.Header("Content-Encoding"), "gzip");
  EXPECT_NE(changed.Header("ETag"), weak);
  // The plain form is fetched afresh, as the earlier body lacks the seventh product.
  EXPECT_EQ(testkit::Gunzip(changed.body), get("").body);
}

}  // namespace
}  // namespace tavro::testing
