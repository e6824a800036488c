/*
 * Runs the expected-money queries against a real test database filled through the Shop fixture.
 * The tests cover a day without postings, a three-day history in which each kind of posting and
 * void must land on its own date and method, and a query that fails.
 */
#include "cashup/expected.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cashup/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::cashup {
namespace {

using testing::Shop;

TEST(Expected, AQuietDayHasEveryTermAtZero) {
  Shop shop;
  // A sale on the day before gives the queries something to find, so the zeros below show that
  // they filter by date.
  shop.Sale(shop.Date(-1), {{"cash", 5000}});
  auto got = shop.Expected(shop.Today());
  ASSERT_THAT(got, testkit::IsOk());
  EXPECT_EQ(got->cash, Terms{});
  EXPECT_EQ(got->momo, Terms{});
  EXPECT_EQ(got->bank, Terms{});
  const nlohmann::ordered_json j = ToJSON(*got);
  // The reply's shape is checked too: three methods, twelve fields each, in declared order, which
  // ordered_json keeps.
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j.begin().key(), "cash");
  EXPECT_EQ(j["bank"].size(), 12u);
  EXPECT_EQ(j["bank"].begin().key(), "opening_float");
}

// Every kind of posting over three days, voids booked back on their own day.
TEST(Expected, EachPostingCountsOnItsDayAndMethod) {
  Shop shop;
  const std::string d1 = shop.Date(-2), d2 = shop.Date(-1), d3 = shop.Today();
  shop.Sale(d1, {{"cash", 3000}, {"credit", 2000}});  // credit is not money in hand
  shop.Sale(d1, {{"momo", 1500}, {"bank", 700}});
  // Sold and refunded on one day, this shows in both terms of d1: 400 within the receipts of 3400,
  // and -400 as refunds.
  const std::string same_day = shop.Sale(d1, {{"cash", 400}});
  shop.Refund(same_day, "cash", 400, d1);
  // The refund falls on d2, so d1 keeps the full 1500 + 900 = 2400 of MoMo receipts and d2 shows
  // -900.
  const std::string next_day = shop.Sale(d1, {{"momo", 900}});
  shop.Refund(next_day, "momo", 900, d2);
  shop.Collection("cash", 1000, d1);
  shop.Collection("momo", 2500, d1, d3);
  shop.SupplierPayment("momo", 10000, d1, d3);
  shop.SupplierPayment("cash", 600, d2);
  shop.Expense("cash", 250, d1);      // recorded later for an earlier day: counts on d1
  shop.Expense("bank", 800, d2, d2);  // voided the same day
  shop.Drawing("cash", 2000, d2, d3);
  shop.PayBack("cash", 300, d3);
  shop.PayBack("bank", 120, d2);

  struct Case {
    std::string date;
    std::string method;
    Terms want;
  };
  // Fields not named are zero, so each case also checks that nothing landed in another term.
  const Case cases[] = {
      {d1, "cash", {.sale_receipts = 3400, .collections = 1000, .refunds = -400, .expenses = -250}},
      {d1, "momo", {.sale_receipts = 2400, .collections = 2500, .supplier_payments = -10000}},
      {d1, "bank", {.sale_receipts = 700}},
      {d2, "cash", {.supplier_payments = -600, .drawings = -2000}},
      {d2, "momo", {.refunds = -900}},
      {d2, "bank", {.expenses = -800, .expense_voids = 800, .pay_backs = -120}},
      {d3, "cash", {.drawing_voids = 2000, .pay_backs = -300}},
      {d3, "momo", {.collection_voids = -2500, .supplier_payment_voids = 10000}},
      {d3, "bank", {}},
  };
  for (const Case& c : cases) {
    auto got = shop.Expected(c.date);
    ASSERT_THAT(got, testkit::IsOk());
    const Terms& t = *got->Of(c.method);
    EXPECT_EQ(ToJSON(t), ToJSON(c.want)) << c.date << " " << c.method;
  }
  auto d1_money = shop.Expected(d1);
  // 3400 + 1000 - 400 - 250 for cash; the MoMo line below is 2400 + 2500 - 10000.
  EXPECT_EQ(d1_money->cash.Expected(), 3750);
  EXPECT_EQ(d1_money->momo.Expected(), -5100) << "more went out than came in";
}

TEST(Expected, AFailedReadIsWrapped) {
  Shop shop;
  // This table belongs to the last query of kTerms, so the earlier ones succeed and the call must
  // still fail as a whole.
  shop.Exec("DROP TABLE customer_refund");
  auto got = shop.Expected(shop.Today());
  ASSERT_FALSE(got);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(got.error().Text().rfind("cash-up term: ", 0), 0u) << got.error().Text();
}

}  // namespace
}  // namespace tavro::cashup
