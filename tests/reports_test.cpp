// The reports from the outside: roles on every route, JSON answers, and the
// CSV downloads with their headers, file names and bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shop_fixture.hpp"

namespace tavro::testing {
namespace {

using nlohmann::json;

// Runs a shop server for each test and checks its report and dashboard routes over HTTP. SetUp
// starts the shop first, then adds a manager and a cashier, and keeps one cookie per role; the
// tests pass one of these to Get to choose who is asking. One test covers access by role, one
// follows a single sale into the JSON and CSV answers, and one covers rejected date ranges and
// views. The exact totals hold because gtest builds a new fixture for each test.
class ReportRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside Start would only return from Start; this macro ends SetUp too, so no
    // cookie is read or staff added on a shop that did not start.
    ASSERT_NO_FATAL_FAILURE(shop_.Start({.shop_name = "Shop", .shop_phone = ""}));
    owner_ = shop_.owner;
    manager_ = shop_.Staff("Yaw", "manager");
    cashier_ = shop_.Staff("Kofi", "cashier");
  }

  Reply Get(const std::string& target, const std::string& cookie) {
    return shop_.http().Get(target, {{"Cookie", cookie}});
  }

  RunningShop shop_;
  std::string owner_, manager_, cashier_;
};

// The last path has a view that does not exist, yet the cashier still gets 403 and a request with
// an empty cookie 401: access is decided before the query is judged.
TEST_F(ReportRoutes, OnlyOwnersAndManagersReadThem) {
  for (const char* path :
       {"/api/reports/sales", "/api/reports/profit", "/api/reports/stock", "/api/reports/debtors",
        "/api/reports/voids", "/api/dashboard", "/api/reports/sales?format=csv&view=bogus"}) {
    auto refused = Get(path, cashier_);
    EXPECT_EQ(refused.status, 403) << path;
    EXPECT_EQ(json::parse(refused.body)["error"]["code"], "forbidden") << path;
    EXPECT_EQ(Get(path, "").status, 401) << path;
    // The bogus view is left out here because a permitted role gets past the access check and
    // would not be answered with 200.
    if (std::string_view(path).find("bogus") == std::string_view::npos) {
      EXPECT_EQ(Get(path, manager_).status, 200) << path;
      EXPECT_EQ(Get(path, owner_).status, 200) << path;
    }
  }
}

// The expected figures all come from 25 kg opened at a cost of 1200 a kg and 2 kg sold at 1500:
// revenue 3000, cost 2400, profit 600, and 23 kg left.
TEST_F(ReportRoutes, ASaleInTheReportsAndTheirDownloads) {
  auto product = shop_.http().Json("POST", "/api/products", R"({
      "name":"=Rice","category_id":null,"base_unit":"kg","allow_negative_stock":false,"aliases":[],
      "variants":[{"name":"","sku":"","reorder_level_milli":30000,
                   "units":[{"name":"kg","factor_milli":1000,"price_pesewas":1500,"is_default":true}],
                   "opening":{"qty_milli":25000,"cost_pesewas_per_base":1200}}]})",
                                   {{"Cookie", owner_}});
  ASSERT_EQ(product.status, 201) << product.body;
  const json variant = json::parse(product.body)["variants"][0];
  // The extra braces make "lines" and "payments" arrays of one object each. 2000 milli is 2 kg, so
  // 2 x 1500 with no discounts gives the 3000 that the payment, the tendered cash and the expected
  // total must match.
  const json sale{{"lines",
                   {{{"variant_id", variant["id"]},
                     {"sell_unit_id", variant["units"][0]["id"]},
                     {"qty_milli", 2000},
                     {"line_discount_pesewas", 0}}}},
                  {"cart_discount_pesewas", 0},
                  {"payments", {{{"method", "cash"}, {"amount_pesewas", 3000}}}},
                  {"cash_tendered_pesewas", 3000},
                  {"expected_total_pesewas", 3000}};
  auto rung = shop_.http().Json("POST", "/api/sales", sale.dump(),
                                {{"Cookie", cashier_}, {"Idempotency-Key", "rep-1-00001"}});
  ASSERT_EQ(rung.status, 201) << rung.body;

  auto dash = Get("/api/dashboard", manager_);
  ASSERT_EQ(dash.status, 200) << dash.body;
  const json d = json::parse(dash.body);
  // Today is taken from the server's own answer, so the dates and file names below do not depend
  // on the test's clock or time zone.
  const std::string today = d["date"];
  EXPECT_EQ(d["sales_by_method"], json::parse(R"({"cash":3000,"momo":0,"bank":0,"credit":0})"));
  EXPECT_EQ(d["sales_count"], 1);
  EXPECT_EQ(d["gross_profit_pesewas"], 3000 - 2400);
  // 23000 milli left is under the reorder level of 30000, so the one product counts as low.
  EXPECT_EQ(d["low_stock_count"], 1);
  EXPECT_EQ(d["cash_up_status"], "not_closed");
  EXPECT_TRUE(d["cash_up_variance_cash"].is_null());

  // No dates: today.
  auto json_report = Get("/api/reports/sales", owner_);
  ASSERT_EQ(json_report.status, 200) << json_report.body;
  EXPECT_EQ(json_report.Header("Content-Type"), "application/json; charset=utf-8");
  const json r = json::parse(json_report.body);
  EXPECT_EQ(r["revenue_pesewas"], 3000);
  EXPECT_EQ(r["by_day"][0]["date"], today);
  EXPECT_EQ(r["by_cashier"][0]["name"], "Kofi");
  // Upper-case CSV is JSON; a view without CSV is not read.
  EXPECT_EQ(json::parse(Get("/api/reports/sales?format=CSV", owner_).body)["revenue_pesewas"], 3000);
  EXPECT_EQ(Get("/api/reports/sales?view=Day", owner_).status, 200);

  auto file = Get("/api/reports/sales?format=csv&view=product", owner_);
  ASSERT_EQ(file.status, 200) << file.body;
  EXPECT_EQ(file.Header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(file.Header("Content-Disposition"),
            "attachment; filename=\"tavro-sales-product-" + today + "-to-" + today + ".csv\"");
  // The name "=Rice" gets a leading apostrophe in the CSV, which keeps a spreadsheet from reading
  // it as a formula.
  EXPECT_EQ(file.body,
            "\xEF\xBB\xBF"
            "product,base_qty,line_total,cogs\n'=Rice,2.000,30.00,24.00\nCart discounts,,0.00,\n"
            "TOTAL,,30.00,24.00\n");

  auto days = Get("/api/reports/sales?format=csv&from=2024-01-01&to=2024-12-31", manager_);
  ASSERT_EQ(days.status, 200) << days.body;
  EXPECT_EQ(days.Header("Content-Disposition"),
            "attachment; filename=\"tavro-sales-day-2024-01-01-to-2024-12-31.csv\"");
  // The byte order mark stays in a literal of its own: joined to "date", the last hex escape would
  // swallow the "d" and "a" as further digits. Days without sales get no row, only the TOTAL line.
  EXPECT_EQ(days.body,
            "\xEF\xBB\xBF"
            "date,sales,revenue,cogs,gross_profit\nTOTAL,0,0.00,0.00,0.00\n");

  // The reports of today's state carry today twice, whatever the range.
  auto stock = Get("/api/reports/stock?format=csv&from=2020-01-01&to=2020-01-31&low=1", owner_);
  ASSERT_EQ(stock.status, 200) << stock.body;
  EXPECT_EQ(stock.Header("Content-Disposition"),
            "attachment; filename=\"tavro-stock-" + today + "-to-" + today + ".csv\"");
  // 23 kg is worth 23 x 1200 = 27600 pesewas at cost and 23 x 1500 = 34500 at price, written with
  // two decimals.
  EXPECT_EQ(stock.body,
            "\xEF\xBB\xBF"
            "item,on_hand,on_hand_base_milli,reorder_level_milli,value_at_cost,value_at_price\n"
            "'=Rice,23 kg,23000,30000,276.00,345.00\nTOTAL,,,,276.00,345.00\n");
  auto stock_json = Get("/api/reports/stock", owner_);
  ASSERT_EQ(stock_json.status, 200);
  EXPECT_EQ(json::parse(stock_json.body)["totals"]["value_at_cost_pesewas"], 27600);
  auto debtors = Get("/api/reports/debtors?format=csv", owner_);
  ASSERT_EQ(debtors.status, 200);
  EXPECT_EQ(debtors.Header("Content-Disposition"),
            "attachment; filename=\"tavro-debtors-" + today + "-to-" + today + ".csv\"");
  // Nothing was sold on credit, so the header stands alone, without even a TOTAL line.
  EXPECT_EQ(debtors.body,
            "\xEF\xBB\xBF"
            "name,phone,balance,limit,d0_30,d31_60,d61_90,d90_plus,days_since_last_payment\n");
  EXPECT_EQ(Get("/api/reports/debtors", owner_).body, "[]\n");
  EXPECT_EQ(Get("/api/reports/voids", owner_).body, "[]\n");
  auto profit = Get("/api/reports/profit?format=csv", owner_);
  ASSERT_EQ(profit.status, 200);
  EXPECT_EQ(profit.body,
            "\xEF\xBB\xBF"
            "line,amount\nRevenue,30.00\nCost of goods sold,24.00\nGross profit,6.00\nExpenses,0.00\n"
            "Drawings (not deducted),0.00\nTOTAL,6.00\n");
}

TEST_F(ReportRoutes, BadRangesAndViews) {
  struct Case {
    const char* target;
    const char* code;
  };
  // The first range covers 367 days counting both ends, one too many; the others are reversed,
  // lack a zero in the month, or name a day that does not exist.
  const Case cases[] = {
      {"/api/reports/sales?from=2023-01-01&to=2024-01-02", "bad_range"},
      {"/api/reports/profit?from=2024-03-02&to=2024-03-01", "bad_range"},
      {"/api/reports/voids?from=2024-2-01&to=2024-03-01", "bad_range"},
      {"/api/reports/sales?from=2024-02-30", "bad_range"},
      {"/api/reports/sales?format=csv&view=Day", "bad_view"},
      // The range is checked first.
      {"/api/reports/sales?format=csv&view=Day&from=x", "bad_range"},
  };
  for (const Case& c : cases) {
    auto r = Get(c.target, owner_);
    EXPECT_EQ(r.status, 400) << c.target;
    // Errors come as JSON even when the request asked for CSV.
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8") << c.target;
    EXPECT_EQ(json::parse(r.body)["error"]["code"], c.code) << c.target;
  }
  // Reads the first case again, so a bad_range case has to stay at the top of the table.
  EXPECT_EQ(json::parse(Get(cases[0].target, owner_).body)["error"]["message"],
            "Pick a start date on or before the end date, at most 366 days apart.");
  // The longest range accepted: 2024 is a leap year, so this is 366 days counting both ends.
  EXPECT_EQ(Get("/api/reports/sales?from=2024-01-01&to=2024-12-31", owner_).status, 200);
}

}  // namespace
}  // namespace tavro::testing
