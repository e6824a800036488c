#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "stock/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::stock {
namespace {

using testing::CodeOf;
using testing::ProductSpec;
using testing::StockDB;

ProductSpec Named(std::string name, std::string base = "piece", std::string category = "",
                  bool active = true) {
  ProductSpec p = testing::Spec(std::move(base), false, active);
  p.name = std::move(name);
  p.category_id = std::move(category);
  return p;
}

const StockRow* Row(const StockReport& r, const std::string& vid) {
  for (const StockRow& row : r.rows) {
    if (row.variant_id == vid) return &row;
  }
  return nullptr;
}

// A small shop: its rows, values, displays and low flags.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drinks = t.Category("Drinks");
    const std::string milo = t.Product(Named("Milo", "piece", drinks));
    t.Exec("INSERT INTO product_alias (product_id, alias, created_at) VALUES (?, 'chocolate', 'x')", {milo});
    // 53 pieces at 1,000 a piece; sold by the carton of 24 at 27,000.
    tin = t.Variant(milo, "Tin", 53'000, 1'000, 60'000);
    t.Unit(tin, "piece", 1'000, 1'200);
    t.Unit(tin, "carton", 24'000, 27'000, true);
    t.Unit(tin, "crate", 48'000, 50'000, false, false);  // inactive: not in the display
    // Oversold: valued at nothing, low, shown below zero.
    sachet = t.Variant(milo, "sachet", -2'000, 400, 5'000);
    t.Unit(sachet, "piece", 1'000, 300, true);
    // No default unit; 1.5 kg at a cost of 333 a kilo.
    rice = t.Variant(t.Product(Named("rice", "kg")), "", 1'500, 333);
    // A reorder level of 0 never makes a row low.
    bare = t.Variant(t.Product(Named("Bread")), "", 0, 0, 0);
    // Inactive variants, and variants of inactive products, are neither
    // listed nor counted low.
    t.Variant(milo, "old", 0, 0, 5'000, false);
    t.Variant(t.Product(Named("Gone", "piece", "", false)), "", 0, 0, 5'000);
  }
  StockDB t;
  std::string drinks, tin, sachet, rice, bare;
};

TEST_F(ReportTest, RowsValuesAndTotals) {
  auto r = t.svc().List("", "", false);
  ASSERT_THAT(r, testkit::IsOk());
  ASSERT_EQ(r->rows.size(), 4u);
  // Product name ignoring case, then variant name ignoring case.
  EXPECT_EQ(r->rows[0].variant_id, bare);
  EXPECT_EQ(r->rows[1].variant_id, sachet);
  EXPECT_EQ(r->rows[2].variant_id, tin);
  EXPECT_EQ(r->rows[3].variant_id, rice);

  const StockRow& a = *Row(*r, tin);
  EXPECT_EQ(a.product_name, "Milo");
  EXPECT_EQ(a.category_name, "Drinks");
  EXPECT_EQ(a.on_hand_display, "2 cartons + 5 pieces");
  EXPECT_EQ(a.default_unit, "carton");
  EXPECT_EQ(a.default_price_pesewas, 27'000);
  EXPECT_EQ(a.avg_cost_pesewas_per_base, 1'000);
  EXPECT_EQ(a.value_at_cost_pesewas, 53'000);
  EXPECT_EQ(a.value_at_price_pesewas, 59'625);
  EXPECT_TRUE(a.low);

  const StockRow& s = *Row(*r, sachet);
  EXPECT_EQ(s.on_hand_milli, -2'000);
  EXPECT_EQ(s.on_hand_display, "-2 pieces");
  EXPECT_TRUE(s.low);
  EXPECT_EQ(s.value_at_cost_pesewas, 0);
  EXPECT_EQ(s.value_at_price_pesewas, 0);

  const StockRow& k = *Row(*r, rice);
  EXPECT_EQ(k.category_name, "");
  EXPECT_EQ(k.default_unit, "");
  EXPECT_EQ(k.default_price_pesewas, 0);
  EXPECT_EQ(k.value_at_price_pesewas, 0);
  EXPECT_EQ(k.value_at_cost_pesewas, 500);  // 499.5 rounds up
  EXPECT_EQ(k.on_hand_display, "1.5 kg");

  EXPECT_FALSE(Row(*r, bare)->low);
  EXPECT_EQ(Row(*r, bare)->on_hand_display, "0 pieces");

  EXPECT_EQ(r->totals.value_at_cost_pesewas, 53'500);
  EXPECT_EQ(r->totals.value_at_price_pesewas, 59'625);
  EXPECT_EQ(r->totals.low_count, 2);
}

TEST_F(ReportTest, FiltersLeaveTheLowCountAlone) {
  struct Case {
    std::string q, category;
    bool low_only;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases{
      {"   ", "", false, {bare, sachet, tin, rice}},  // blanks are no search
      {"MILO", "", false, {sachet, tin}},
      {"chocolate", "", false, {sachet, tin}},  // by alias
      {"sach", "", false, {sachet}},
      {"ric", "", true, {}},
      {"", drinks, false, {sachet, tin}},
      {"", "", true, {sachet, tin}},
      {"%", "", false, {}},  // taken literally
      {"", "no-such-category", false, {}},
      {"tn-4", "", false, {tin}},  // by SKU
      {"milo", drinks, false, {sachet, tin}},
      {"rice", drinks, false, {}},
      {"o", drinks, true, {sachet, tin}},
  };
  t.Exec("UPDATE variant SET sku = 'TN-400' WHERE id = ?", {tin});
  // Found side by side on connections of their own, or in one statement
  // when those are busy: the same rows either way.
  for (const bool side : {true, false}) {
    t.pool().SetSideReads(side);
    for (const Case& c : cases) {
      auto r = t.svc().List(c.q, c.category, c.low_only);
      ASSERT_THAT(r, testkit::IsOk());
      std::vector<std::string> got;
      for (const StockRow& row : r->rows) got.push_back(row.variant_id);
      EXPECT_EQ(got, c.want) << "q=" << c.q << " low=" << c.low_only << " side=" << side;
      EXPECT_EQ(r->totals.low_count, 2) << "q=" << c.q;
    }
  }
}

TEST_F(ReportTest, OverflowFailsTheWholeReport) {
  t.Exec(
      "UPDATE variant SET on_hand_milli = 9000000000000000000, avg_cost_pesewas_per_base = 2000 WHERE id = ?",
      {rice});
  EXPECT_THAT(t.svc().List("", "", false), testkit::HasCode("amount_too_large"));
}

TEST_F(ReportTest, JSONLeavesOutHiddenCosts) {
  auto r = t.svc().List("rice", "", false);
  ASSERT_TRUE(r);
  nlohmann::json full = nlohmann::json::parse(ToJSON(*r).dump());
  EXPECT_EQ(full["rows"][0]["avg_cost_pesewas_per_base"], 333);
  EXPECT_EQ(full["totals"]["value_at_cost_pesewas"], 500);
  HideCosts(*r);
  nlohmann::json hidden = nlohmann::json::parse(ToJSON(*r).dump());
  EXPECT_FALSE(hidden["rows"][0].contains("avg_cost_pesewas_per_base"));
  EXPECT_FALSE(hidden["rows"][0].contains("value_at_cost_pesewas"));
  EXPECT_FALSE(hidden["totals"].contains("value_at_cost_pesewas"));
  EXPECT_EQ(hidden["totals"]["value_at_price_pesewas"], 0);

  auto none = t.svc().List("nothing like it", "", false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(ToJSON(*none)["rows"].is_array());
}

}  // namespace
}  // namespace tavro::stock
