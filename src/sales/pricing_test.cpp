/*
 * Checks the pricing functions against tables of worked amounts: rounding, summing, refusals by
 * code and message, the discount cap at its edge and the percentage text. The cap test fills in
 * its totals by hand, so it doesn't depend on the pricing being right.
 */
#include "sales/pricing.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "sales/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::sales {
namespace {

using testing::CodeOf;

TEST(ComputeTotals, PricesEachLineRoundingHalfUp) {
  struct Case {
    std::int64_t qty, price, discount, gross, total;
  };
  // Quantities are thousandths, so {1, 500} is 500 / 1000 = 0.5 and rounds to 1, while {1500, 333}
  // is 499.5 and rounds to 500.
  const Case cases[] = {
      {1500, 1000, 0, 1500, 1500},                     // 1.5 units
      {333, 1000, 0, 333, 333},    {1, 500, 0, 1, 1},  // 0.5 pesewa rounds up
      {1500, 333, 0, 500, 500},                        // 1.5 of 3.33 is 5.00 (4.995 rounds up)
      {2000, 499, 998, 998, 0},                        // a line discounted to nothing
      {1000, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const PriceLine line{c.qty, c.price, c.discount};
    auto t = ComputeTotals(std::span(&line, 1), 0);
    ASSERT_TRUE(t) << c.qty << " x " << c.price << ": " << t.error().Text();
    EXPECT_EQ(t->line_gross_pesewas[0], c.gross) << c.qty << " x " << c.price;
    EXPECT_EQ(t->line_total_pesewas[0], c.total) << c.qty << " x " << c.price;
  }
}

TEST(ComputeTotals, SumsLinesThenTakesTheCartDiscount) {
  // The grosses are 2500, 1500 and 999, together 4999; less 199 of line discounts the lines come
  // to 4800, which is the most the cart discount may be.
  const PriceLine lines[] = {{2000, 1250, 100}, {500, 3000, 0}, {1000, 999, 99}};
  auto t = ComputeTotals(lines, 600);
  ASSERT_THAT(t, testkit::IsOk());
  EXPECT_EQ(t->subtotal_pesewas, 2500 + 1500 + 999);
  EXPECT_EQ(t->line_discount_pesewas, 199);
  EXPECT_EQ(t->cart_discount_pesewas, 600);
  EXPECT_EQ(t->total_pesewas, 2500 + 1500 + 999 - 199 - 600);
  // The cart discount may take the sale to exactly nothing, not below.
  EXPECT_EQ(ComputeTotals(lines, 4800)->total_pesewas, 0);
  auto over = ComputeTotals(lines, 4801);
  EXPECT_THAT(over, testkit::HasCode("invalid_discount"));
  EXPECT_EQ(over.error().App()->message, "A discount can't be more than the sale.");
}

TEST(ComputeTotals, Refusals) {
  // kMax x 2000 / 1000 is twice what fits, so that gross fails by itself; kMax x 1000 / 1000 just
  // fits, and the second line's 1 overflows the running subtotal.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::vector<PriceLine> lines;
    std::int64_t cart;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {{{-1, 100, 0}}, 0, "invalid_amount", "Quantity and price can't be negative."},
      {{{1000, -1, 0}}, 0, "invalid_amount", "Quantity and price can't be negative."},
      {{{1000, 100, 101}}, 0, "invalid_discount", "A discount can't be more than the line."},
      {{{1000, 100, -1}}, 0, "invalid_discount", "A discount can't be more than the line."},
      {{{1000, 100, 0}}, -1, "invalid_discount", "A discount can't be more than the sale."},
      // One gross beyond 64 bits, and two that only overflow together.
      {{{kMax, 2000, 0}}, 0, "amount_too_large", "That amount is too large."},
      {{{1000, kMax, 0}, {1000, 1, 0}}, 0, "amount_too_large", "That amount is too large."},
  };
  for (const Case& c : cases) {
    auto t = ComputeTotals(c.lines, c.cart);
    ASSERT_FALSE(t) << c.code;
    EXPECT_EQ(CodeOf(t), c.code);
    EXPECT_EQ(t.error().App()->message, c.message);
  }
}

TEST(CheckDiscountCap, AtTheCapPassesAndOnePesewaOverIsRefused) {
  // Sets just the three fields the cap check reads; the total and the per-line vectors keep their
  // defaults.
  auto totals = [](std::int64_t subtotal, std::int64_t line, std::int64_t cart) {
    Totals t;
    t.subtotal_pesewas = subtotal;
    t.line_discount_pesewas = line;
    t.cart_discount_pesewas = cart;
    return t;
  };
  struct Case {
    std::optional<std::int64_t> cap;
    Totals totals;
    const char* message;  // nullptr: passes
  };
  // At a cap of 10,000 both products are equal, so the discount passes; at 9,999 the allowed side
  // falls short of it.
  constexpr std::int64_t kBig = std::numeric_limits<std::int64_t>::max() / 2;
  // With a cap of 1250, 125 off 1000 is exactly 12.5% and passes, while the same 125 off 999 is
  // just above it. A cap of 0 still lets a sale without discounts through.
  const Case cases[] = {
      {2000, totals(10'000, 1500, 500), nullptr},  // exactly 20%
      {2000, totals(10'000, 1500, 501), "That discount is more than your limit of 20%."},
      {0, totals(10'000, 0, 0), nullptr},
      {0, totals(10'000, 0, 1), "That discount is more than your limit of 0%."},
      {1250, totals(999, 0, 125), "That discount is more than your limit of 12.5%."},
      {1250, totals(1000, 125, 0), nullptr},
      {std::nullopt, totals(10'000, 5000, 5000), nullptr},
      // Products far beyond 64 bits still compare exactly.
      {10'000, totals(kBig, kBig, 0), nullptr},
      {9'999, totals(kBig, kBig, 0), "That discount is more than your limit of 99.99%."},
  };
  for (const Case& c : cases) {
    auto r = CheckDiscountCap(c.cap, c.totals);
    if (!c.message) {
      EXPECT_THAT(r, testkit::IsOk());
      // A passing result holds no error, so the checks below must be skipped.
      continue;
    }
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().App()->code, "discount_over_cap");
    EXPECT_EQ(r.error().App()->kind, apperr::Kind::Forbidden);
    EXPECT_EQ(r.error().App()->message, c.message);
  }
}

TEST(FormatBP, WritesThePercentage) {
  // 5 and 50 tell the padding apart: rest / 10 is 0 for 5, giving 0.05, and 5 for 50, giving 0.5.
  const std::pair<std::int64_t, const char*> cases[] = {
      {2000, "20"}, {10'000, "100"}, {1250, "12.5"}, {1205, "12.05"}, {5, "0.05"}, {0, "0"}, {50, "0.5"},
  };
  for (const auto& [bp, text] : cases) EXPECT_EQ(FormatBP(bp), text) << bp;
}

}  // namespace
}  // namespace tavro::sales
