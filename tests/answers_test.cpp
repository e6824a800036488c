// Answers kept byte for byte: the catalogue and stock answers of a fixed
// shop in testdata/catalogue_answers.txt, and one walk through every area of
// the API in testdata/route_answers.txt. The way replies are made may
// change, what they answer may not.
//
// After a deliberate change of an answer, rewrite the file with
// TAVRO_WRITE_ANSWERS=1 and review its diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "http.hpp"
#include "process.hpp"
#include "shop_fixture.hpp"
#include "sqlite.hpp"

namespace tavro::testing {
namespace {

// Returns an empty string when the file can't be opened, which ExpectKeptAnswers turns into a
// failure. Binary mode keeps line ends as they are, as the comparison is by bytes.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares `got` with the kept file at `path` answer by answer, so a failure
// names the request; TAVRO_WRITE_ANSWERS=1 rewrites the file instead.
void ExpectKeptAnswers(const std::string& got, const std::string& path) {
  // Only the exact value "1" rewrites. GTEST_SKIP returns from this function alone, so callers
  // should make it their last step; the temporary stream has closed the file by then.
  if (const char* w = std::getenv("TAVRO_WRITE_ANSWERS"); w && std::string_view(w) == "1") {
    std::ofstream(path, std::ios::binary) << got;
    GTEST_SKIP() << "wrote " << path;
  }
  const std::string want = ReadFile(path);
  ASSERT_FALSE(want.empty()) << path;
  std::istringstream gs(got), ws(want);
  std::string gl, wl, at;
  // The kept file leads the loop. The variable at holds its latest "== " header, so a difference
  // deep inside a body is reported under the request it belongs to.
  for (int line = 1; std::getline(ws, wl); ++line) {
    if (wl.rfind("== ", 0) == 0) at = wl;
    ASSERT_TRUE(std::getline(gs, gl)) << "answers end early, at " << at;
    ASSERT_EQ(gl, wl) << "line " << line << " of " << at;
  }
  EXPECT_FALSE(std::getline(gs, gl)) << "more answers than kept";
  // getline can't tell a last line with a newline from one without, so the whole texts are
  // compared as well.
  EXPECT_EQ(got, want);
}

// Starts a fresh server, creates an owner and a cashier through the API, loads the fixture, then
// collects the answers to a fixed list of GET requests. No masking happens here, so these answers
// must not carry anything that differs between runs.
TEST(Answers, CatalogueAndStockAnswersStayByteForByte) {
  TempDir dir;
  Process server({"serve", "--data-dir", dir.path(), "--port", "0"});
  auto ready = server.WaitReady();
  ASSERT_TRUE(ready) << server.Stderr();
  Http http(ready->port);
  auto setup = http.Json("POST", "/api/setup",
                         R"({"shop_name":"Fixture","shop_phone":"","owner_name":"Ama","owner_pin":"1234"})");
  ASSERT_EQ(setup.status, 201) << setup.body;
  const std::string owner = CookieOf(setup);
  auto made = http.Json("POST", "/api/users", R"({"name":"Kofi","role":"cashier","pin":"5678"})",
                        {{"Cookie", owner}});
  ASSERT_EQ(made.status, 201) << made.body;
  auto login = http.Json(
      "POST", "/api/auth/login",
      R"({"user_id":")" + nlohmann::json::parse(made.body)["id"].get<std::string>() + R"(","pin":"5678"})");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string cashier = CookieOf(login);

  const std::string data = TAVRO_TESTDATA_DIR;
  // The fixture goes straight into the running server's database: its ids
  // and times are fixed, which no API call would allow.
  ExecSQL(dir.File("tavro.db"), ReadFile(data + "/shop_fixture.sql"));

  struct Ask {
    const char* who;
    const char* target;
  };
  // Order matters, since the kept file is compared from top to bottom: a new entry in the middle
  // shifts what follows. The q values include spaces around a word (%20), a percent sign (%25) and
  // an underscore, both wildcards in SQL LIKE, a non-ASCII letter (%C3%B6) and an ampersand (%26).
  static constexpr Ask kAsks[] = {
      {"owner", "/api/products"},
      {"owner", "/api/products?include_inactive=1"},
      {"cashier", "/api/products"},
      {"owner", "/api/products?q=cola"},
      {"owner", "/api/products?q=%20soda%20"},
      {"owner", "/api/products?q=cz-old"},
      {"owner", "/api/products?q=cz-old&include_inactive=1"},
      {"owner", "/api/products?q=50%25"},
      {"owner", "/api/products?q=mj_1"},
      {"owner", "/api/products?q=%C3%B6l"},
      {"owner", "/api/products?q=nothing-matches"},
      {"owner", "/api/products?category_id=c1"},
      {"owner", "/api/products?category_id=c1&q=zero&include_inactive=1"},
      {"owner", "/api/products/p01"},
      {"owner", "/api/products/p02"},
      {"owner", "/api/products/p06"},
      {"cashier", "/api/products/p08"},
      {"owner", "/api/products/none"},
      {"owner", "/api/stock"},
      {"cashier", "/api/stock"},
      {"owner", "/api/stock?q=cola"},
      {"owner", "/api/stock?q=soda"},
      {"owner", "/api/stock?q=cz-"},
      {"owner", "/api/stock?q=%26"},
      {"owner", "/api/stock?q=nothing-matches"},
      {"owner", "/api/stock?low_only=1"},
      {"owner", "/api/stock?category_id=c1&q=l"},
      {"owner", "/api/variants/v01a/movements"},
      {"owner", "/api/variants/v01a/movements?before=m003&limit=1"},
      {"owner", "/api/variants/v08a/movements"},
  };
  std::string got;
  for (const Ask& a : kAsks) {
    auto r = http.Get(a.target, {{"Cookie", std::string_view(a.who) == "owner" ? owner : cashier}});
    // This header starts with the "== " that ExpectKeptAnswers looks for. The body follows
    // unchanged, with no newline added, so the next header starts a line only when the body ends
    // in one.
    got += std::string("== ") + a.who + " GET " + a.target + " -> " + std::to_string(r.status) + "\n";
    got += r.body;
  }

  ExpectKeptAnswers(got, data + "/catalogue_answers.txt");
}

// One walk through every area of the API, each answer kept with what
// changes from run to run masked: record ids become <id N> in the order
// they first appear, instants <time>, today's date <today> (and in receipt
// numbers <yymmdd>), a clock time <hh:mm>, tokens <token> and the
// server's port <port>.
class Walk {
 public:
  // Keeps a reference, so the shop must outlive the walk.
  explicit Walk(RunningShop& shop) : shop_(shop) {}

  // Sends the request, keeps its answer and gives the parsed body (null
  // when it is not JSON).
  nlohmann::json Ask(const std::string& who, const std::string& cookie, const std::string& method,
                     const std::string& target, const std::string& body = "{}", const std::string& key = "") {
    const Reply r = shop_.Call(cookie, method, target, body, key);
    // The target is masked before the body, and both draw on the same numbering, so an id in a URL
    // shows the same number as in the answer that first gave it.
    got_ += "== " + who + " " + method + " " + Masked(target) + " -> " + std::to_string(r.status) + "\n";
    got_ += Masked(r.body);
    // Ends each answer with a newline so that the next header starts its own line; an empty body
    // becomes a blank line.
    if (r.body.empty() || r.body.back() != '\n') got_ += "\n";
    // With exceptions off, bad JSON gives a value whose is_object() is false, which the test can
    // assert on before using a reply's fields.
    return nlohmann::json::parse(r.body, nullptr, false);
  }

  // Takes YYYY-MM-DD: "2025-01-15" gives "250115-". The dash is part of the search text so that
  // the same six digits elsewhere, say in an amount, are left alone. A date shorter than eight
  // characters makes substr throw.
  void SetToday(const std::string& date) {
    today_ = date;
    yymmdd_ = date.substr(2, 2) + date.substr(5, 2) + date.substr(8, 2) + "-";
  }
  const std::string& got() const { return got_; }

 private:
  // Applies the masks in an order that matters. Instants go before today's date, or
  // "2025-01-15T09:30:00Z" would lose its date part and no longer match. Ids go before the receipt
  // prefix, since an id's first group could end in the same six digits and dash.
  std::string Masked(const std::string& text) {
    static const std::regex kInstant(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)");
    static const std::regex kToken(R"("token":"[^"]*")");
    // Matches only a field named time that holds nothing but a clock time, so times in other text
    // stay visible.
    static const std::regex kClock(R"("time":"\d\d:\d\d(:\d\d)?")");
    static const std::regex kPort(R"("port":\d+)");
    static const std::regex kId(R"([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})");
    std::string out = std::regex_replace(text, kInstant, "<time>");
    out = std::regex_replace(out, kToken, R"("token":"<token>")");
    out = std::regex_replace(out, kClock, R"("time":"<hh:mm>")");
    out = std::regex_replace(out, kPort, R"("port":<port>)");
    // Built apart from out, because the iterator refers to positions in out that an edit would
    // invalidate.
    std::string numbered;
    std::size_t from = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), kId), end; it != end; ++it) {
      numbered.append(out, from, static_cast<std::size_t>(it->position()) - from);
      // try_emplace leaves a known id's number alone and gives a new one the current size plus 1:
      // with two ids known, the next new one becomes 3. The same record thus has one number
      // throughout the walk, and a mix-up between answers shows.
      auto [at, fresh] = ids_.try_emplace(it->str(), static_cast<int>(ids_.size()) + 1);
      numbered += "<id " + std::to_string(at->second) + ">";
      from = static_cast<std::size_t>(it->position() + it->length());
    }
    numbered.append(out, from);
    out = std::move(numbered);
    for (const auto& [value, mask] : {std::pair{today_, std::string("<today>")}, {yymmdd_, "<yymmdd>-"}}) {
      // Before SetToday both values are empty, and an empty search text would match at each
      // position without end.
      if (value.empty()) continue;
      for (std::size_t at = out.find(value); at != std::string::npos; at = out.find(value, at + mask.size()))
        out.replace(at, value.size(), mask);
    }
    return out;
  }

  RunningShop& shop_;
  std::string got_, today_, yymmdd_;
  std::map<std::string, int> ids_;
};

// The steps run in sequence because later requests use ids and state from earlier ones. Only
// walk.Ask adds to the kept text; direct calls on shop leave no trace in it. A new Ask changes the
// kept file, and possibly the id numbers after it.
TEST(Answers, EveryAreaAnswersByteForByte) {
  RunningShop shop;
  ASSERT_NO_FATAL_FAILURE(shop.Start());
  Walk walk(shop);
  const std::string& owner = shop.owner;

  // Set-up and people.
  walk.Ask("none", "", "GET", "/api/setup/status");
  // Asked outside the walk since its answer holds the date, which can't be masked until SetToday
  // knows it. The date comes from the server, so the test need not work out the business date
  // itself.
  const auto today =
      nlohmann::json::parse(shop.Call(owner, "GET", "/api/cashups/today").body, nullptr, false);
  ASSERT_TRUE(today.is_object());
  const std::string date = today.value("business_date", "");
  walk.SetToday(date);
  walk.Ask("owner", owner, "GET", "/api/auth/me");
  walk.Ask("owner", owner, "POST", "/api/users", R"({"name":"Kofi","role":"cashier","pin":"5678"})");
  const std::string manager = shop.Staff("Efua", "manager", "2468");
  const std::string cashier = shop.Staff("Yaw", "cashier", "1357");
  walk.Ask("owner", owner, "GET", "/api/users");
  walk.Ask("none", "", "GET", "/api/auth/users");
  const auto manager_id = walk.Ask("manager", manager, "GET", "/api/auth/me").value("id", "");
  walk.Ask("owner", owner, "POST", "/api/auth/approvals",
           R"({"approver_id":")" + manager_id +
               R"(","pin":"2468","purpose":"credit_over_limit","scope":"c:500"})");

  // The catalogue, its stock and the import.
  walk.Ask("owner", owner, "POST", "/api/categories", R"({"name":"Drinks"})");
  // Quantities and factors are in thousandths: a box with factor_milli 12000 is 12 pieces, and the
  // opening 100000 is 100 pieces.
  const auto product = walk.Ask("owner", owner, "POST", "/api/products", R"({
      "name":"Soap","category_id":null,"base_unit":"piece","allow_negative_stock":false,"aliases":["bar"],
      "variants":[{"name":"","sku":"SOAP-1","reorder_level_milli":5000,
                   "units":[{"name":"each","factor_milli":1000,"price_pesewas":100,"is_default":true},
                            {"name":"box","factor_milli":12000,"price_pesewas":1100,"is_default":false}],
                   "opening":{"qty_milli":100000,"cost_pesewas_per_base":20}}]})");
  ASSERT_TRUE(product.is_object());
  const std::string variant = product["variants"][0]["id"];
  // Units are picked by position, counting on the reply to list them as the request did: each,
  // then box.
  const std::string each = product["variants"][0]["units"][0]["id"];
  const std::string box = product["variants"][0]["units"][1]["id"];
  walk.Ask("owner", owner, "GET", "/api/products/" + product["id"].get<std::string>());
  walk.Ask("owner", owner, "GET", "/api/categories");
  walk.Ask("owner", owner, "GET", "/api/import/template.csv");
  walk.Ask("owner", owner, "POST", "/api/stock/adjustments",
           R"({"variant_id":")" + variant + R"(","kind":"damage","qty_milli":2000,"reason":"wet"})");
  walk.Ask("owner", owner, "POST", "/api/stock/rebuild");
  walk.Ask("owner", owner, "GET", "/api/variants/" + variant + "/movements");
  walk.Ask("cashier", cashier, "GET", "/api/stock");

  // The till.
  walk.Ask("owner", owner, "GET", "/api/pos/settings");
  walk.Ask("owner", owner, "PUT", "/api/pos/settings",
           R"({"receipt_width":58,"discount_caps":{"cashier":100,"manager":2000,"owner":null}})");
  walk.Ask("owner", owner, "GET", "/api/pos/catalogue");
  // One line shared by both sales: 3000 thousandths of a unit priced at 100 pesewas is 3 x 100 =
  // 300, the amount and expected total sent below. A changed price or quantity must be carried
  // over there.
  const std::string line = R"({"variant_id":")" + variant + R"(","sell_unit_id":")" + each +
                           R"(","qty_milli":3000,"line_discount_pesewas":0})";
  const auto sale =
      walk.Ask("owner", owner, "POST", "/api/sales",
               R"({"lines":[)" + line +
                   R"(],"cart_discount_pesewas":0,"payments":[{"method":"cash",)"
                   R"("amount_pesewas":300}],"cash_tendered_pesewas":500,"expected_total_pesewas":300})",
               "walk-sale-1");
  ASSERT_TRUE(sale.is_object());
  walk.Ask("owner", owner, "POST", "/api/held-carts", R"({"label":"Table 2","payload":{"lines":[]}})");
  walk.Ask("owner", owner, "GET", "/api/held-carts");

  // Customers on account.
  const auto esi = walk.Ask("owner", owner, "POST", "/api/customers",
                            R"({"name":"Esi","phone":"020","credit_limit_pesewas":null,"no_limit":true})");
  ASSERT_TRUE(esi.is_object());
  const std::string esi_id = esi["id"];
  // The next steps build on this sale of 300 on credit: 100 is paid, the sale is voided, then 50
  // is paid back. By these amounts the customer is 100 ahead after the void, so the payback has
  // something to draw on.
  const auto credit = walk.Ask("owner", owner, "POST", "/api/sales",
                               R"({"customer_id":")" + esi_id + R"(","lines":[)" + line +
                                   R"(],"cart_discount_pesewas":0,"payments":[{"method":"credit",)"
                                   R"("amount_pesewas":300}],"expected_total_pesewas":300})",
                               "walk-sale-2");
  walk.Ask("owner", owner, "GET", "/api/customers/" + esi_id + "/open-sales");
  walk.Ask("owner", owner, "POST", "/api/customers/" + esi_id + "/payments",
           R"({"method":"momo","amount_pesewas":100,"momo_ref":"MP-1"})", "walk-pay-1");
  walk.Ask("owner", owner, "POST", "/api/sales/" + credit.value("id", "") + "/void",
           R"({"reason":"wrong item"})");
  walk.Ask("owner", owner, "POST", "/api/customers/" + esi_id + "/payback",
           R"({"method":"cash","amount_pesewas":50,"note":"change"})", "walk-payback-1");
  walk.Ask("owner", owner, "GET", "/api/customers/" + esi_id);
  walk.Ask("owner", owner, "GET", "/api/customers/" + esi_id + "/statement");
  walk.Ask("owner", owner, "GET", "/api/customers");
  walk.Ask("owner", owner, "GET", "/api/sales");
  walk.Ask("owner", owner, "GET", "/api/sales/" + sale.value("id", ""));

  // The printer.
  walk.Ask("owner", owner, "GET", "/api/printer");

  // Suppliers and purchases.
  const auto supplier = walk.Ask("owner", owner, "POST", "/api/suppliers",
                                 R"({"name":"A1 Traders","phone":"+233 20 000 0000"})");
  ASSERT_TRUE(supplier.is_object());
  const std::string sid = supplier["id"];
  // Receives 2000 thousandths of the box unit, so two boxes, with 500 pesewas paid at once; the
  // request after it pays 200 more, so the supplier's statement is asked for after both payments.
  const auto purchase =
      walk.Ask("owner", owner, "POST", "/api/purchases",
               R"({"supplier_id":")" + sid +
                   R"(","invoice_no":"INV-7","purchase_date":"2025-01-15","note":"",)"
                   R"("lines":[{"variant_id":")" +
                   variant + R"(","sell_unit_id":")" + box +
                   R"(","qty_milli":2000,"unit_cost_pesewas":600}],)"
                   R"("paid":{"method":"cash","amount_pesewas":500,"momo_ref":"","note":""}})",
               "walk-receive-1");
  walk.Ask("owner", owner, "POST", "/api/suppliers/" + sid + "/payments",
           R"({"method":"bank","amount_pesewas":200,"momo_ref":"","note":"part"})", "walk-supplier-pay-1");
  walk.Ask("owner", owner, "GET", "/api/purchases?from=2025-01-01");
  walk.Ask("owner", owner, "GET", "/api/purchases/" + purchase.value("id", ""));
  walk.Ask("owner", owner, "GET", "/api/suppliers/" + sid + "/statement");
  walk.Ask("owner", owner, "GET", "/api/suppliers");

  // Money out.
  walk.Ask("owner", owner, "GET", "/api/expense-categories");
  // expcat-2 is a fixed id that the walk didn't create; it isn't in the form Masked numbers, so it
  // stays readable.
  const auto expense =
      walk.Ask("owner", owner, "POST", "/api/expenses",
               R"({"category_id":"expcat-2","method":"momo","momo_ref":"MP42","amount_pesewas":150})",
               "walk-expense-1");
  walk.Ask("owner", owner, "POST", "/api/expenses/" + expense.value("id", "") + "/void",
           R"({"reason":"twice"})");
  walk.Ask("owner", owner, "POST", "/api/drawings", R"({"method":"cash","note":"fees","amount_pesewas":100})",
           "walk-drawing-1");
  walk.Ask("owner", owner, "GET", "/api/expenses");
  walk.Ask("owner", owner, "GET", "/api/drawings");

  // The day's cash-up.
  walk.Ask("owner", owner, "GET", "/api/cashup-settings");
  walk.Ask("owner", owner, "GET", "/api/cashups/today");
  // Comes after the sales, payments and expenses, so the day being closed has figures to show.
  // Masked replaces the date in the path, which keeps the header equal from day to day.
  walk.Ask("owner", owner, "POST", "/api/cashups/" + date + "/close",
           R"({"opening_float_pesewas":0,"counted_cash_pesewas":0,"counted_momo_pesewas":0,"note":"walk"})");
  walk.Ask("owner", owner, "GET", "/api/cashups?from=" + date + "&to=" + date);

  // Reports.
  for (const char* report :
       {"/api/reports/sales", "/api/reports/profit", "/api/reports/stock", "/api/reports/debtors",
        "/api/reports/creditors", "/api/reports/voids", "/api/dashboard"})
    walk.Ask("owner", owner, "GET", report);

  // The system, its updates and its backups.
  walk.Ask("owner", owner, "GET", "/api/system/notices");
  walk.Ask("owner", owner, "GET", "/api/system/lan");
  walk.Ask("owner", owner, "GET", "/api/system/update");
  walk.Ask("owner", owner, "GET", "/api/backup/cloud");
  walk.Ask("owner", owner, "GET", "/api/backup/recovery-key/status");
  // Last, because the requests before it use the owner's cookie.
  walk.Ask("owner", owner, "POST", "/api/auth/logout");

  ExpectKeptAnswers(walk.got(), std::string(TAVRO_TESTDATA_DIR) + "/route_answers.txt");
}

}  // namespace
}  // namespace tavro::testing
