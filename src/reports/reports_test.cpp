/*
 * Fills a small shop with sales, expenses, drawings and voids, then compares the reports' figures,
 * JSON replies and CSV downloads with values worked out by hand or added up again from the stored
 * rows. The shop's clock decides on which date a sale or a void falls, so tests that care about
 * dates set it before they act. States such as a total near the 64-bit limit are written straight
 * into the tables by SQL. Money is in pesewas, 100 to the unit, and quantities in thousandths, so
 * 1800 is 18.00 and 2000 is 2 kg.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "db/tx.hpp"
#include "money/money.hpp"
#include "reports/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::reports {
namespace {

using testing::At;
using testing::CodeOf;
using users::Role;

// GoogleTest builds a new fixture object for every test, so each one starts with its own shop_.
class Reports : public ::testing::Test {
 protected:
  testing::Shop shop_;
};

// `now` is passed in as 2 March 2026, so the outcome does not depend on the day of the run.
TEST(Range, LimitsAndDefaults) {
  // ParseRange takes today from the local date, so the expected 2026-03-02 depends on the zone in
  // force.
  testing::Zone utc("UTC0");
  struct Case {
    const char *from, *to;
    bool ok;
  };
  // 2024 is a leap year, so its first to last day makes exactly 366 days, as does one 1 January to
  // the next from 2023; one day more is refused. The other refusals are a reversed pair, a month
  // of one digit, a day that does not exist and a trailing space.
  const Case cases[] = {
      {"2024-01-01", "2024-12-31", true},  // 366 days
      {"2023-01-01", "2024-01-01", true},  // 366 days
      {"2023-01-01", "2024-01-02", false}, {"2024-03-02", "2024-03-01", false},
      {"2024-03-01", "2024-03-01", true},  {"2024-2-01", "2024-03-01", false},
      {"2024-02-30", "2024-03-01", false}, {"2024-03-01", "2024-03-01 ", false},
      {"1990-01-01", "1990-01-01", true},  // no bounds on the dates themselves
  };
  for (const Case& c : cases) {
    auto r = ParseRange(c.from, c.to, At(2026, 3, 2));
    EXPECT_EQ(r.has_value(), c.ok) << c.from << ".." << c.to;
    if (!r) {
      EXPECT_THAT(r, testkit::HasCode("bad_range"));
      // The 366 in the message is built from kMaxRangeDays, so a new limit changes this text too.
      EXPECT_EQ(r.error().App()->message,
                "Pick a start date on or before the end date, at most 366 days apart.");
    }
  }
  auto today = ParseRange("", "", At(2026, 3, 2));
  ASSERT_TRUE(today);
  EXPECT_EQ(today->from, "2026-03-02");
  EXPECT_EQ(today->to, "2026-03-02");
  // Only the end is filled in, as 2026-03-02, which lies before the given start.
  EXPECT_THAT(ParseRange("2026-03-05", "", At(2026, 3, 2)), testkit::HasCode("bad_range"));
  // The service itself wants both dates.
  testing::Shop shop;
  EXPECT_THAT(shop.svc.Sales("", "2026-03-02"), testkit::HasCode("bad_range"));
  EXPECT_THAT(shop.svc.Voids("2026-03-02", ""), testkit::HasCode("bad_range"));
}

// The sums rest on these prices: sugar sells at 9.00 a kilo and costs 7.00, a bar of soap sells at
// 2.50 and costs 1.50. Sell takes the sugar in thousandths of a kilo, the number of bars, the
// method, the cart discount and the role that sells.
TEST_F(Reports, SalesByDayProductCashierAndMethod) {
  const std::string today = shop_.Today();
  shop_.Sell(2000, 1);                                   // 18.00 + 2.50, owner
  shop_.Sell(1500, 0, "momo", 0, Role::Manager);         // 13.50
  shop_.Sell(0, 2, "cash", 100, Role::Manager);          // 5.00 less 1.00
  const std::string gone = shop_.Sell(1000, 0, "bank");  // voided: counts nowhere
  // The 900 is the full price of the kilo being taken back.
  shop_.VoidSale(gone, {{"bank", 900}});
  // The new cost reaches only the sale after it. Lines already sold keep the cost saved with them,
  // which is why the sum below mixes 7.00 and 3.33.
  shop_.till.Exec("UPDATE variant SET avg_cost_pesewas_per_base = 333 WHERE id = ?", {shop_.sugar_});
  shop_.Sell(1500, 0);  // 1.5 kg at 3.33: 499.5, rounded up to 500

  auto r = shop_.svc.Sales(today, today);
  ASSERT_THAT(r, testkit::IsOk());
  // The third sale counts as 400, its 500 less the cart discount; together the four make 5150.
  EXPECT_EQ(r->revenue_pesewas, 2050 + 1350 + 400 + 1350);
  EXPECT_EQ(r->cart_discounts_pesewas, 100);
  ASSERT_EQ(r->by_day.size(), 1u);
  // Five sales were rung up and one was voided.
  EXPECT_EQ(r->by_day[0].sales, 4);
  // 2 kg + 1.5 kg at 7.00, one bar and two bars at 1.50, 1.5 kg at 3.33.
  const std::int64_t cogs = 1400 + 150 + 1050 + 300 + 500;
  EXPECT_EQ(r->by_day[0].cogs_pesewas, cogs);
  EXPECT_EQ(r->by_day[0].gross_profit_pesewas, r->revenue_pesewas - cogs);

  // Line totals stand before cart discounts: 4500 for sugar and 750 for soap make 5250, which is
  // 100 more than the revenue. Sugar comes first as the larger.
  ASSERT_EQ(r->by_product.size(), 2u);
  EXPECT_EQ(r->by_product[0].variant_id, shop_.sugar_);
  // 2000 + 1500 + 1500; the voided kilo is left out.
  EXPECT_EQ(r->by_product[0].base_qty_milli, 5000);
  EXPECT_EQ(r->by_product[0].line_total_pesewas, 1800 + 1350 + 1350);
  EXPECT_EQ(r->by_product[0].cogs_pesewas, 1400 + 1050 + 500);
  EXPECT_EQ(r->by_product[1].label, "Soap \u00B7 Bar");
  // One bar and then two, at 1000 a bar.
  EXPECT_EQ(r->by_product[1].base_qty_milli, 3000);

  // The owner's 3400 goes before the manager's 1750, since the list is by revenue.
  ASSERT_EQ(r->by_cashier.size(), 2u);
  EXPECT_EQ(r->by_cashier[0].name, "Staff owner");
  EXPECT_EQ(r->by_cashier[0].sales, 2);
  EXPECT_EQ(r->by_cashier[0].revenue_pesewas, 2050 + 1350);
  EXPECT_EQ(r->by_cashier[1].revenue_pesewas, 1350 + 400);

  // Bank stays in the list at 0 although its one sale was voided. Cash is 2050 + 400 + 1350.
  const nlohmann::ordered_json methods = ToJSON(*r)["by_method"];
  EXPECT_EQ(methods.dump(),
            R"([{"method":"cash","amount_pesewas":3800},{"method":"momo","amount_pesewas":1350},)"
            R"({"method":"bank","amount_pesewas":0},{"method":"credit","amount_pesewas":0}])");

  // The product download: the cart discounts row, and a total that is the
  // revenue.
  auto table = detail::SalesCSV("product", *r);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rows.size(), 4u);
  // The discount is written as a negative amount, so the column adds up to the revenue: 45.00 +
  // 7.50 - 1.00 = 51.50.
  EXPECT_EQ(table->rows[2], (csv::Row{"Cart discounts", "", "-1.00", ""}));
  EXPECT_EQ(table->rows[3],
            (csv::Row{"TOTAL", "", money::Decimal(r->revenue_pesewas), money::Decimal(cogs)}));
  // View names are matched with their case, so "Day" is not "day".
  EXPECT_THAT(detail::SalesCSV("Day", *r), testkit::HasCode("bad_view"));
}

// The report against the same figures worked out here row by row from the
// stored sales, over a shop of several days, cashiers, methods, discounts,
// voids, a renamed product and a changed cost, for ranges that cut it
// anywhere.
TEST_F(Reports, SalesAgreeWithTheStoredRowsOverAnyRange) {
  const std::string kiosk = shop_.till.Customer("Kiosk", std::nullopt);
  // Roles repeat every three sales and methods every four, so all twelve pairings turn up within
  // the thirty sales.
  const Role roles[] = {Role::Owner, Role::Manager, Role::Cashier};
  const char* methods[] = {"cash", "momo", "bank", "credit"};
  for (int day = 0; day < 6; ++day) {
    for (int n = 0; n < 5; ++n) {
      // The hour moves on with each sale, so no two share a created_at; picking the newest label
      // below depends on that.
      shop_.clock().Set(At(2026, 3, 2 + day, 9 + n));
      const int k = day * 5 + n;
      const std::string method = methods[k % 4];
      // Everything follows from k. For k = 1 it is half a kilo and two bars, paid by momo, with 50
      // off, sold by the manager. There is at least one bar in each sale, so none is empty, and a
      // cashier's sale gets no discount.
      const std::string sale =
          shop_.Sell(500 * (k % 3), 1 + k % 2, method, k % 4 == 1 && roles[k % 3] != Role::Cashier ? 50 : 0,
                     roles[k % 3], method == "credit" ? kiosk : "");
      // Hits k = 3, 10, 17 and 24, which are paid by credit, bank, momo and cash: one voided sale
      // for each method.
      if (k % 7 == 3) shop_.VoidSale(sale, {});
    }
    // Runs after the sales of 4 March, so lines from 5 March on carry the new name and cost while
    // the earlier ones keep the old.
    if (day == 2) {
      shop_.till.Exec("UPDATE product SET name = 'Fine sugar' WHERE name = 'Sugar'");
      shop_.till.Exec("UPDATE variant SET avg_cost_pesewas_per_base = 333 WHERE id = ?", {shop_.sugar_});
    }
  }

  struct Sale {
    std::string date, cashier, status, created;
    std::int64_t total, discount;
  };
  // Keyed by sale id and holding the voided sales too, because the lines and payments read later
  // look up their sale with at(), which throws for a missing key.
  std::map<std::string, Sale> stored;
  std::map<std::string, std::string> names;
  auto read = shop_.pool().Read([&](db::Conn& c) -> Result<void> {
    for (const db::Row& r : TRY(c.Query("SELECT id, name FROM user"))) names[r.Text(0)] = r.Text(1);
    for (const db::Row& r :
         TRY(c.Query("SELECT id, business_date, cashier_id, status, created_at, total_pesewas, "
                     "cart_discount_pesewas FROM sale")))
      stored[r.Text(0)] = {r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Int(5), r.Int(6)};
    return {};
  });
  ASSERT_THAT(read, testkit::IsOk());
  ASSERT_EQ(stored.size(), 30u);

  // The whole span, its middle, a single day, a range that runs on past the last sale and one that
  // ends on the first day.
  const std::pair<const char*, const char*> ranges[] = {{"2026-03-02", "2026-03-07"},
                                                        {"2026-03-03", "2026-03-05"},
                                                        {"2026-03-04", "2026-03-04"},
                                                        {"2026-03-06", "2026-03-20"},
                                                        {"2026-02-01", "2026-03-02"}};
  for (const auto& [from, to] : ranges) {
    SCOPED_TRACE(std::string(from) + ".." + to);
    // Dates written as YYYY-MM-DD sort as text in calendar order, so plain comparison is enough;
    // both ends are included.
    auto in = [&](const Sale& s) { return s.status == "completed" && s.date >= from && s.date <= to; };
    SalesReport want;
    std::map<std::string, DayRow> days;
    std::map<std::string, ProductRow> products;
    std::map<std::string, std::string> label_at;
    std::map<std::string, CashierRow> cashiers;
    std::map<std::string, std::int64_t> by_method;
    auto got_lines = shop_.pool().Read([&](db::Conn& c) -> Result<void> {
      for (const db::Row& r :
           TRY(c.Query("SELECT sale_id, variant_id, item_label, base_qty_milli, "
                       "line_total_pesewas, cost_pesewas_per_base_snapshot FROM sale_line"))) {
        const Sale& s = stored.at(r.Text(0));
        if (!in(s)) continue;
        // The cost is rounded line by line, as the report must do it: half a kilo at 333 is 166.5,
        // so two such lines give exactly 333 only if added before rounding.
        const std::int64_t cost = *money::MulDivRound(r.Int(3), r.Int(5), 1000);
        days[s.date].cogs_pesewas += cost;
        ProductRow& p = products[r.Text(1)];
        p.variant_id = r.Text(1);
        // A product not met before has an empty time here, which is less than any stored one, so
        // its first line always sets the label. After that only a later sale replaces it, whatever
        // order the rows come in.
        if (s.created > label_at[p.variant_id]) {
          label_at[p.variant_id] = s.created;
          p.label = r.Text(2);
        }
        p.base_qty_milli += r.Int(3);
        p.line_total_pesewas += r.Int(4);
        p.cogs_pesewas += cost;
      }
      // Payments without a sale, such as a customer's collection, are no part of the sales
      // figures.
      for (const db::Row& r : TRY(c.Query("SELECT sale_id, method, amount_pesewas FROM payment "
                                          "WHERE sale_id IS NOT NULL")))
        if (in(stored.at(r.Text(0)))) by_method[r.Text(1)] += r.Int(2);
      return {};
    });
    ASSERT_THAT(got_lines, testkit::IsOk());
    // The lines gave the costs; sales, revenue and discounts are taken once per sale here, since
    // adding them per line would count a sale of sugar and soap twice.
    for (const auto& [sale_id, s] : stored) {
      if (!in(s)) continue;
      DayRow& d = days[s.date];
      d.date = s.date;
      ++d.sales;
      d.revenue_pesewas += s.total;
      CashierRow& c = cashiers[s.cashier];
      c.cashier_id = s.cashier;
      c.name = names[s.cashier];
      ++c.sales;
      c.revenue_pesewas += s.total;
      want.revenue_pesewas += s.total;
      want.cart_discounts_pesewas += s.discount;
    }

    auto got = shop_.svc.Sales(from, to);
    ASSERT_THAT(got, testkit::IsOk());
    EXPECT_EQ(got->revenue_pesewas, want.revenue_pesewas);
    EXPECT_EQ(got->cart_discounts_pesewas, want.cart_discounts_pesewas);
    // Rows are flattened to text so that a mismatch prints whole rows. Neither side is sorted: the
    // map runs by date, and by_day has to come in that order by itself.
    std::vector<std::string> want_days, got_days;
    for (auto& [date, d] : days)
      want_days.push_back(date + " " + std::to_string(d.sales) + " " + std::to_string(d.revenue_pesewas) +
                          " " + std::to_string(d.cogs_pesewas) + " " +
                          std::to_string(d.revenue_pesewas - d.cogs_pesewas));
    for (const DayRow& d : got->by_day)
      got_days.push_back(d.date + " " + std::to_string(d.sales) + " " + std::to_string(d.revenue_pesewas) +
                         " " + std::to_string(d.cogs_pesewas) + " " + std::to_string(d.gross_profit_pesewas));
    EXPECT_EQ(got_days, want_days);
    // These texts begin with the variant id, which is the map's order, while the report goes by
    // line total. So the report's side is sorted first, and its own order is not checked here.
    std::vector<std::string> want_products, got_products;
    for (const auto& [vid, p] : products)
      want_products.push_back(vid + " " + p.label + " " + std::to_string(p.base_qty_milli) + " " +
                              std::to_string(p.line_total_pesewas) + " " + std::to_string(p.cogs_pesewas));
    for (const ProductRow& p : got->by_product)
      got_products.push_back(p.variant_id + " " + p.label + " " + std::to_string(p.base_qty_milli) + " " +
                             std::to_string(p.line_total_pesewas) + " " + std::to_string(p.cogs_pesewas));
    std::sort(got_products.begin(), got_products.end());
    EXPECT_EQ(got_products, want_products);
    // Here the text begins with the name while the map runs by id, so both sides need sorting.
    std::vector<std::string> want_cashiers, got_cashiers;
    for (const auto& [cid, c] : cashiers)
      want_cashiers.push_back(c.name + " " + std::to_string(c.sales) + " " +
                              std::to_string(c.revenue_pesewas));
    for (const CashierRow& c : got->by_cashier)
      got_cashiers.push_back(c.name + " " + std::to_string(c.sales) + " " +
                             std::to_string(c.revenue_pesewas));
    std::sort(got_cashiers.begin(), got_cashiers.end());
    std::sort(want_cashiers.begin(), want_cashiers.end());
    EXPECT_EQ(got_cashiers, want_cashiers);
    ASSERT_EQ(got->by_method.size(), 4u);
    // A method with no payment in the range is missing from the map, and operator[] then gives the
    // 0 the report should show.
    for (const MethodRow& m : got->by_method) EXPECT_EQ(m.amount_pesewas, by_method[m.method]) << m.method;

    // Profit adds the cost up from the report's days, so it is held against the sum of the days
    // worked out above.
    auto profit = shop_.svc.Profit(from, to);
    ASSERT_TRUE(profit);
    std::int64_t cogs = 0;
    for (const auto& [date, d] : days) cogs += d.cogs_pesewas;
    EXPECT_EQ(profit->cogs_pesewas, cogs);
    EXPECT_EQ(profit->gross_profit_pesewas, want.revenue_pesewas - cogs);
  }
  // The renamed product's label is the one of its newest sale, whichever
  // lines came first.
  auto all = shop_.svc.Sales("2026-03-02", "2026-03-07");
  ASSERT_TRUE(all);
  bool renamed = false;
  for (const ProductRow& p : all->by_product) renamed = renamed || p.label.starts_with("Fine sugar");
  EXPECT_TRUE(renamed);
}

TEST_F(Reports, AnEmptyRangeAndItsDownloads) {
  // Nothing has been sold in this shop, so the range holds no rows at all.
  auto r = shop_.svc.Sales("2026-01-01", "2026-01-31");
  ASSERT_TRUE(r);
  // Empty lists are written as [] and not left out, while by_method still names its four methods
  // with zeros.
  EXPECT_EQ(
      ToJSON(*r).dump(),
      R"({"by_day":[],"by_product":[],"by_cashier":[],"by_method":[{"method":"cash","amount_pesewas":0},)"
      R"({"method":"momo","amount_pesewas":0},{"method":"bank","amount_pesewas":0},)"
      R"({"method":"credit","amount_pesewas":0}],"cart_discounts_pesewas":0,"revenue_pesewas":0})");
  // The TOTAL row is written even when there are no days above it.
  EXPECT_EQ(csv::Encode(*detail::SalesCSV("day", *r)),
            "\xEF\xBB\xBF"
            "date,sales,revenue,cogs,gross_profit\nTOTAL,0,0.00,0.00,0.00\n");
  // Neither closing row has a quantity, and the discounts row has no cost either.
  EXPECT_EQ(csv::Encode(*detail::SalesCSV("product", *r)),
            "\xEF\xBB\xBF"
            "product,base_qty,line_total,cogs\nCart discounts,,0.00,\nTOTAL,,0.00,0.00\n");
  auto voids = shop_.svc.Voids("2026-01-01", "2026-01-31");
  ASSERT_TRUE(voids);
  EXPECT_TRUE(voids->empty());
  // Unlike the sales downloads, this one has no closing row, so an empty list leaves the header
  // alone.
  EXPECT_EQ(csv::Encode(detail::VoidsCSV(*voids)),
            "\xEF\xBB\xBF"
            "date,time,kind,ref,user,reason,amount,qty,detail\n");
}

// A sale of 1,000 in cash one day, voided the next: it is in neither day's
// sales, and the void is listed on the day it was made.
TEST_F(Reports, ASaleVoidedTheNextDay) {
  shop_.clock().Set(At(2026, 3, 2, 16));
  // Four bars at 2.50.
  const std::string sale = shop_.Sell(0, 4);  // 10.00
  auto sold = shop_.svc.Sales("2026-03-02", "2026-03-02");
  ASSERT_TRUE(sold);
  ASSERT_EQ(sold->revenue_pesewas, 1000);

  shop_.clock().Set(At(2026, 3, 3, 9, 15));
  // The reason starts with "=", which a spreadsheet would take for a formula. The download checked
  // at the end must put an apostrophe before it.
  auto voided = shop_.till.svc.Void(sale, "=cmd|' /C calc'!A0", shop_.till.As(Role::Owner));
  ASSERT_THAT(voided, testkit::IsOk());
  auto after = shop_.svc.Sales("2026-03-02", "2026-03-03");
  ASSERT_TRUE(after);
  // The day's row disappears altogether; it does not stay behind with zeros.
  EXPECT_TRUE(after->by_day.empty());
  EXPECT_EQ(after->revenue_pesewas, 0);
  for (const MethodRow& m : after->by_method) EXPECT_EQ(m.amount_pesewas, 0) << m.method;

  // The void is not listed under the date of the sale.
  EXPECT_TRUE(shop_.svc.Voids("2026-03-02", "2026-03-02")->empty());
  auto voids = shop_.svc.Voids("2026-03-03", "2026-03-03");
  ASSERT_TRUE(voids);
  ASSERT_EQ(voids->size(), 1u);
  const VoidRow& v = (*voids)[0];
  EXPECT_EQ(v.date, "2026-03-03");
  EXPECT_EQ(v.time, "09:15");
  EXPECT_EQ(v.kind, "sale_void");
  EXPECT_EQ(v.user_name, "Staff owner");
  EXPECT_EQ(v.amount_pesewas, 1000);
  EXPECT_EQ(v.detail, "cash 10.00");
  const std::string file = csv::Encode(detail::VoidsCSV(*voids));
  // The two commas after 10.00 enclose the empty quantity, which only stock rows fill.
  EXPECT_NE(file.find(",'=cmd|' /C calc'!A0,10.00,,cash 10.00\n"), std::string::npos) << file;
}

// The collection and the supplier payment are dated 1 March, the expense and the drawing 9 March,
// yet all of them must be listed on 10 March, the day they are voided.
TEST_F(Reports, VoidsOfEveryKindInOrder) {
  shop_.clock().Set(At(2026, 3, 10, 10));
  const std::string sale = shop_.Sell(2000, 0);
  const std::string kiosk = shop_.till.Customer("Corner Kiosk", std::nullopt);
  const std::string collection = id::New();
  // A payment with a customer and no sale is a collection. Its receipt number is what the report
  // gives back as ref.
  shop_.till.Exec(
      "INSERT INTO payment (id, customer_id, method, amount_pesewas, created_at, business_date, receipt_no) "
      "VALUES (?, ?, 'momo', 700, ?, '2026-03-01', 'C-0001')",
      {collection, kiosk, db::FormatTime(At(2026, 3, 1))});
  const std::string supplier = id::New();
  shop_.till.Exec("INSERT INTO supplier (id, name, created_at) VALUES (?, 'A1 Traders', ?)",
                  {supplier, db::FormatTime(At(2026, 3, 1))});
  const std::string paid = id::New();
  shop_.till.Exec(
      "INSERT INTO supplier_payment (id, supplier_id, method, amount_pesewas, business_date, created_at) "
      "VALUES (?, ?, 'bank', 5000, '2026-03-01', ?)",
      {paid, supplier, db::FormatTime(At(2026, 3, 1))});
  const std::string rent = shop_.Expense("expcat-1", 20000, "2026-03-09", "March");
  const std::string drawing = shop_.Drawing(3000, "2026-03-09");
  // The damage is entered as a positive 1500 and reported as -1500.
  ASSERT_TRUE(
      shop_.till.stock.Adjust(shop_.till.As(Role::Manager).id, {shop_.sugar_, "damage", 1500, "wet"}));
  // The detail is read from after_json: the approver's id becomes a name, and 50000 and 61000
  // become 500.00 and 610.00. The added "extra" key must not disturb that.
  shop_.till.Exec(
      "INSERT INTO audit_log (id, user_id, action, entity, entity_id, after_json, created_at) "
      "VALUES (?, ?, 'sale.credit_override', 'sale', ?, ?, ?)",
      {id::New(), shop_.till.As(Role::Cashier).id, sale,
       R"({"approver_id":")" + shop_.till.As(Role::Owner).id +
           R"(","customer_id":"x","limit":50000,"balance_after":61000,"extra":true})",
       db::FormatTime(At(2026, 3, 10, 10))});
  // This entry has no user and its after_json is not JSON. It still has to be listed, with an
  // empty name and detail, and must not fail the report.
  shop_.till.Exec(
      "INSERT INTO audit_log (id, action, entity, entity_id, after_json, created_at) "
      "VALUES (?, 'sale.credit_override', 'sale', 'nope', 'not json', ?)",
      {id::New(), db::FormatTime(At(2026, 3, 10, 8))});

  // Everything voided at the same moment sorts by kind.
  shop_.clock().Set(At(2026, 3, 10, 11, 30));
  // Momo is given first here, but the detail expected below names cash first.
  shop_.VoidSale(sale, {{"momo", 300}, {"cash", 1250}});
  // void_business_date is set along with voided_at, so the void carries a business date apart from
  // the payment's own.
  shop_.till.Exec(
      "UPDATE payment SET voided_at = ?, voided_by = ?, void_reason = 'bounced', void_business_date = ? "
      "WHERE id = ?",
      {db::FormatTime(shop_.clock().Now()), shop_.till.As(Role::Owner).id, shop_.Today(), collection});
  shop_.VoidMoney("supplier_payment", paid);
  shop_.VoidMoney("expense", rent);
  shop_.VoidMoney("drawing", drawing);

  auto rows = shop_.svc.Voids("2026-03-10", "2026-03-10");
  ASSERT_THAT(rows, testkit::IsOk());
  std::vector<std::string> got;
  for (const VoidRow& r : *rows) got.push_back(r.kind + "|" + r.time + "|" + r.user_name + "|" + r.detail);
  const std::string owner = "Staff owner";
  // The newest time comes first and kinds are in alphabetical order within it: five rows at 11:30,
  // two at 10:00, one at 08:00.
  EXPECT_EQ(
      got,
      (std::vector<std::string>{
          "collection_void|11:30|" + owner + "|Corner Kiosk (momo)",
          "drawing_void|11:30|" + owner + "|momo",
          "expense_void|11:30|" + owner + "|Rent (cash): March",
          "sale_void|11:30|Staff manager|cash 12.50; momo 3.00",
          "supplier_payment_void|11:30|" + owner + "|A1 Traders (bank)",
          "credit_override|10:00|Staff cashier|Approved by Staff owner; limit 500.00; balance after 610.00",
          "stock_damage|10:00|Staff manager|Sugar",
          "credit_override|08:00||",
      }));
  // Index 6 is the stock_damage row of the list above.
  const VoidRow& damage = (*rows)[6];
  EXPECT_EQ(damage.qty_milli, -1500);
  EXPECT_FALSE(damage.amount_pesewas);
  EXPECT_EQ(damage.reason, "wet");
  EXPECT_EQ((*rows)[0].ref, "C-0001");
  EXPECT_EQ((*rows)[0].date, "2026-03-10");  // voided today, paid a week before
  const csv::Table t = detail::VoidsCSV(*rows);
  // Columns 6 and 7 are amount and qty. A missing amount leaves its cell empty, and the quantity
  // keeps its sign and three decimals.
  EXPECT_EQ(t.rows[6][6], "");
  EXPECT_EQ(t.rows[6][7], "-1.500");
  // In JSON the missing amount is null, while a missing ref is an empty string.
  EXPECT_EQ(
      nlohmann::ordered_json(ToJSON(damage)).dump(),
      R"({"date":"2026-03-10","time":"10:00","kind":"stock_damage","ref":"","user_name":"Staff manager",)"
      R"("reason":"wet","amount_pesewas":null,"qty_milli":-1500,"detail":"Sugar"})");
}

TEST_F(Reports, ProfitLeavesOutVoidedExpensesAndDeductsNoDrawings) {
  shop_.clock().Set(At(2026, 3, 5));
  shop_.Sell(2000, 0);  // 18.00 at a cost of 14.00
  // Two expenses of equal amount, so the order of their categories is settled by name: Electricity
  // before Transport.
  shop_.Expense("expcat-2", 300, "2026-03-05");
  shop_.Expense("expcat-4", 300, "2026-03-04");
  // Voided further down; left in, it would add 900.00 to the expenses.
  const std::string later = shop_.Expense("expcat-1", 90000, "2026-03-05");
  shop_.Drawing(50000, "2026-03-05");
  const std::string gone = shop_.Drawing(100, "2026-03-05");
  // A category no longer active must still show the money spent under it.
  shop_.till.Exec("UPDATE expense_category SET active = 0 WHERE id = 'expcat-4'");

  // The clock moves past the end of the range before the voids are made.
  shop_.clock().Set(At(2026, 3, 20));
  shop_.VoidMoney("expense", later);
  shop_.VoidMoney("drawing", gone);
  // Voided after the range ends, and still left out.
  auto p = shop_.svc.Profit("2026-03-01", "2026-03-10");
  ASSERT_THAT(p, testkit::IsOk());
  // 400 less 600 of expenses gives -200. The drawing of 50000 stands beside that without changing
  // it, and the voided one of 100 is in no figure.
  EXPECT_EQ(
      nlohmann::ordered_json(ToJSON(*p)).dump(),
      R"({"revenue_pesewas":1800,"cogs_pesewas":1400,"gross_profit_pesewas":400,"expenses_pesewas":600,)"
      R"("net_profit_pesewas":-200,"drawings_pesewas":50000,"expenses_by_category":[)"
      R"j({"category_id":"expcat-2","name":"Electricity (ECG)","amount_pesewas":300},)j"
      R"({"category_id":"expcat-4","name":"Transport","amount_pesewas":300}]})");
  // The TOTAL is the net profit; the 500.00 of drawings printed just above is not taken off.
  EXPECT_EQ(csv::Encode(detail::ProfitCSV(*p)),
            "\xEF\xBB\xBF"
            "line,amount\nRevenue,18.00\nCost of goods sold,14.00\nGross profit,4.00\n"
            "Expense: Electricity (ECG),3.00\nExpense: Transport,3.00\nExpenses,6.00\n"
            "Drawings (not deducted),500.00\nTOTAL,-2.00\n");
}

TEST_F(Reports, SumsPastTheRangeAreTooLargeAndCostsPastItFailPlainly) {
  const std::string today = shop_.Today();
  shop_.Sell(1000, 0);
  shop_.Sell(1000, 0);
  // Two sales whose totals add past 64 bits (the schema only asks them to
  // be positive): no figure held at the range's end is shown as revenue.
  shop_.till.Exec("UPDATE sale SET total_pesewas = 9223372036854775000");
  // Each total fits, being 807 below the largest 64-bit value, but the two together do not. Profit
  // fails the same way because it starts from the same sales computation.
  EXPECT_THAT(shop_.svc.Sales(today, today), testkit::HasCode("amount_too_large"));
  EXPECT_THAT(shop_.svc.Profit(today, today), testkit::HasCode("amount_too_large"));
  // A line whose cost product does not fit 64 bits is still costed exactly.
  shop_.till.Exec("UPDATE sale SET total_pesewas = 1");
  // The new cost is 2^62 per kilo. Times the quantity of 1000 it passes 64 bits, but divided by
  // 1000 it is 2^62 again, so the multiplication needs a wider step between.
  shop_.till.Exec(
      "UPDATE sale_line SET cost_pesewas_per_base_snapshot = 4611686018427387904 WHERE rowid = 1");
  auto r = shop_.svc.Sales(today, today);
  ASSERT_THAT(r, testkit::IsOk());
  // The 700 is the other sale's kilo at its unchanged cost.
  EXPECT_EQ(r->by_day[0].cogs_pesewas, 4611686018427387904LL + 700);
  // Now both lines cost 2^62. Their sum is 2^63, one more than the largest value, so it is the
  // adding up that fails.
  shop_.till.Exec("UPDATE sale_line SET cost_pesewas_per_base_snapshot = 4611686018427387904");
  EXPECT_THAT(shop_.svc.Sales(today, today), testkit::HasCode("amount_too_large"));
  // One line whose own cost does not fit 64 bits fails the report plainly.
  shop_.till.Exec(
      "UPDATE sale_line SET cost_pesewas_per_base_snapshot = 9223372036854775807, base_qty_milli = 2000 "
      "WHERE rowid = 1");
  // Two kilos at the largest value come to twice what fits, so the line fails before any sum. That
  // is the plain ErrAmountOverflow, not the coded amount_too_large.
  EXPECT_TRUE(shop_.svc.Sales(today, today).error().Is(ErrAmountOverflow));
}

TEST_F(Reports, DashboardOfToday) {
  shop_.clock().Set(At(2026, 3, 5, 9));
  const std::string esi = shop_.till.Customer("Esi", 100000);
  // One kilo and two bars, 1400 in all, which is within the limit of 100000 given to the customer.
  shop_.Sell(1000, 2, "credit", 0, Role::Owner, esi);  // 9.00 + 5.00 on credit
  shop_.Sell(0, 1, "momo");
  // Stock exactly at its reorder level already counts as low, so sugar is the 1 expected below.
  shop_.till.Exec("UPDATE variant SET on_hand_milli = reorder_level_milli WHERE id = ?", {shop_.sugar_});
  const std::string off = shop_.till.Product("Old", "piece");
  shop_.till.Variant(off, "", 0, 0, 1000);  // low, but its product is inactive
  shop_.till.Exec("UPDATE product SET active = 0 WHERE id = ?", {off});

  auto d = shop_.svc.Dashboard();
  ASSERT_THAT(d, testkit::IsOk());
  // The balance is read apart from the dashboard, so the debtors' figures are checked against a
  // second source.
  auto balance = shop_.pool().Read([&](db::Conn& c) { return customers::BalanceTx(c, esi); });
  ASSERT_TRUE(balance);
  EXPECT_EQ(*balance, 1400);
  // Revenue is 1400 + 250, and the cost one kilo at 7.00 and three bars at 1.50, which leaves 500.
  // With no cash-up row for the day the status is not_closed and the variance null.
  EXPECT_EQ(nlohmann::ordered_json(ToJSON(*d)).dump(),
            R"({"date":"2026-03-05","sales_by_method":{"cash":0,"momo":250,"bank":0,"credit":1400},)"
            R"("sales_count":2,"gross_profit_pesewas":)" +
                std::to_string(1650 - 700 - 450) +
                R"(,"low_stock_count":1,"debtors_total_pesewas":1400,"debtors_count":1,)"
                R"("cash_up_status":"not_closed","cash_up_variance_cash":null})");
  auto debtors = shop_.svc.Debtors();
  ASSERT_TRUE(debtors);
  ASSERT_EQ(debtors->size(), 1u);
  EXPECT_EQ((*debtors)[0].balance_pesewas, *balance);

  struct Case {
    const char* status;
    const char* reopened_at;
    const char* want;
    std::optional<std::int64_t> variance;
  };
  // A closed cash-up is closed whether or not it was once reopened; an open one is "reopened" only
  // if it has a reopening time. The variance appears only while closed: 8000 counted less 10000
  // expected is -2000.
  const Case cases[] = {
      {"closed", nullptr, "closed", -2000},
      {"open", "2026-03-05T10:00:00.000000Z", "reopened", std::nullopt},
      {"closed", "2026-03-05T10:00:00.000000Z", "closed", -2000},
      {"open", nullptr, "not_closed", std::nullopt},
  };
  // One row serves all the cases, which only change its status and reopening time.
  shop_.till.Exec(
      "INSERT INTO cash_up (id, business_date, status, expected_cash_pesewas, counted_cash_pesewas, "
      "created_at) "
      "VALUES ('c1', '2026-03-05', 'closed', 10000, 8000, '2026-03-05T09:00:00.000000Z')");
  for (const Case& c : cases) {
    // Both arms are wrapped in db::Arg because the two sides of ?: need a common type; nullptr
    // stands for a NULL reopening time.
    shop_.till.Exec("UPDATE cash_up SET status = ?, reopened_at = ?",
                    {c.status, c.reopened_at ? db::Arg(c.reopened_at) : db::Arg(nullptr)});
    auto got = shop_.svc.Dashboard();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->cash_up_status, c.want);
    EXPECT_EQ(got->cash_up_variance_cash, c.variance) << c.status;
  }
}

// The debtors list and the dashboard's debtors against each customer's
// balance: credit sales, collections (one voided), a pay-back, a voided
// credit sale, an account paid up and one closed.
TEST_F(Reports, DebtorsAndTheDashboardAgreeWithEachBalance) {
  shop_.clock().Set(At(2026, 3, 5, 9));
  struct Account {
    const char* name;
    std::string id;
  };
  // All five begin with a credit sale of 1400. Ama is left alone, Kofi pays up, Esi pays in part,
  // Yaw's account is closed and Abena's sale is voided.
  Account accounts[] = {{"Ama", ""}, {"Kofi", ""}, {"Esi", ""}, {"Yaw", ""}, {"Abena", ""}};
  for (Account& a : accounts) {
    a.id = shop_.till.Customer(a.name, std::nullopt);
    const std::string sale = shop_.Sell(1000, 2, "credit", 0, Role::Owner, a.id);  // 14.00
    if (std::string_view(a.name) == "Abena") shop_.VoidSale(sale, {});
  }
  const std::string at = db::FormatTime(shop_.clock().Now());
  // Adds a collection dated that day. A voided one also gets its time and date of voiding;
  // otherwise both stay NULL. The new id used as receipt number only keeps the receipts apart.
  auto collect = [&](const std::string& customer, std::int64_t amount, bool voided) {
    shop_.till.Exec(
        "INSERT INTO payment (id, customer_id, method, amount_pesewas, created_at, business_date, "
        "receipt_no, "
        "voided_at, void_business_date) VALUES (?, ?, 'cash', ?, ?, '2026-03-05', ?, ?, ?)",
        {id::New(), customer, amount, at, id::New(), voided ? db::Arg(at) : db::Arg(nullptr),
         voided ? db::Arg("2026-03-05") : db::Arg(nullptr)});
  };
  // Kofi's 1400 clears his debt. Of Esi's two collections only the 400 counts, since the 500 is
  // voided.
  collect(accounts[1].id, 1400, false);
  collect(accounts[2].id, 500, true);
  collect(accounts[2].id, 400, false);
  // Money paid back to a customer raises the debt again: 1400 - 400 + 100 leaves Esi at 1100.
  shop_.till.Exec(
      "INSERT INTO customer_refund (id, customer_id, method, amount_pesewas, business_date, created_at) "
      "VALUES (?, ?, 'cash', 100, '2026-03-05', ?)",
      {id::New(), accounts[2].id, at});
  // Closing the account does not clear the debt: Yaw's balance is still 1400 below, but he must be
  // missing from the debtors.
  shop_.till.Exec("UPDATE customer SET active = 0 WHERE id = ?", {accounts[3].id});

  // In the order of `accounts`, which the loop follows by index.
  const std::int64_t want[] = {1400, 0, 1100, 1400, 0};
  for (std::size_t i = 0; i < std::size(accounts); ++i) {
    auto balance = shop_.pool().Read([&](db::Conn& c) { return customers::BalanceTx(c, accounts[i].id); });
    ASSERT_TRUE(balance);
    EXPECT_EQ(*balance, want[i]) << accounts[i].name;
  }
  auto debtors = shop_.svc.Debtors();
  ASSERT_THAT(debtors, testkit::IsOk());
  std::vector<std::string> got;
  for (const customers::Customer& c : *debtors)
    got.push_back(c.name + " " + std::to_string(c.balance_pesewas));
  // Largest balance first. Kofi and Abena owe nothing, and Yaw is not active.
  EXPECT_EQ(got, (std::vector<std::string>{"Ama 1400", "Esi 1100"}));
  auto d = shop_.svc.Dashboard();
  ASSERT_THAT(d, testkit::IsOk());
  EXPECT_EQ(d->debtors_count, 2);
  // 1400 + 1100, without Yaw's 1400.
  EXPECT_EQ(d->debtors_total_pesewas, 2500);
}

// A report reads in a snapshot that takes no lock: a sale commits while a
// report's snapshot is open, and the report still sees one state.
TEST_F(Reports, ASaleCommitsWhileAReportReads) {
  const std::string today = shop_.Today();
  shop_.Sell(1000, 0);
  auto r = db::WithSnapshot(shop_.pool(), [&](db::Conn& tx) -> Result<void> {
    const SalesReport before = TRY(detail::SalesTx(tx, today, today));
    // The sale runs on a thread of its own so that this one can keep the snapshot open and put a
    // limit on the wait.
    auto sold = std::async(std::launch::async, [&] { return shop_.Sell(0, 1); });
    // Ready while the snapshot is still open; the bound only keeps a sale
    // held up by it from holding the run.
    EXPECT_EQ(sold.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    // Only EXPECT works in this lambda: the ASSERT macros return without a value, and it has to
    // return a Result.
    EXPECT_FALSE(sold.get().empty());
    const SalesReport after = TRY(detail::SalesTx(tx, today, today));
    // The same snapshot is read a second time after the sale is done, and must still show the
    // revenue from before it.
    EXPECT_EQ(after.revenue_pesewas, before.revenue_pesewas);
    return {};
  });
  ASSERT_THAT(r, testkit::IsOk());
  // A new report, opened after the snapshot has ended, sees both sales: a kilo at 9.00 and a bar
  // at 2.50.
  EXPECT_EQ(shop_.svc.Sales(today, today)->revenue_pesewas, 900 + 250);
}

}  // namespace
}  // namespace tavro::reports
