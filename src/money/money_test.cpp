/*
 * Checks parsing, formatting and rounding division through tables of inputs and expected results.
 * Parse results are flattened to text by Outcome, so a single string column can hold either a
 * value or an error. The limits of the 64-bit range appear in each table, because that is where
 * sign handling and overflow go wrong first.
 */
#include "money/money.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "apperr/apperr.hpp"

namespace tavro::money {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// "code: message" of a failed parse, or the value as text.
template <class R>
std::string Outcome(const R& r) {
  if (r) return std::to_string(*r);
  // An error of another type is reported as text, so the table comparison fails with a readable
  // reason.
  auto app = apperr::As(r.error());
  if (!app) return "not an application error: " + r.error().Text();
  // The kind is printed as its number, which is the leading "1" in the expected errors below.
  return std::to_string(static_cast<int>(app->kind)) + " " + app->Text();
}

TEST(Parse, Table) {
  const std::string invalid = "1 invalid_amount: Enter an amount like 12.50.";
  const std::string precise = "1 too_precise: Use at most 2 decimal places.";
  // Values are in pesewas, so "12.50" is 1250. A third decimal is accepted when it is zero
  // ("12.500") and refused otherwise ("12.505"). The largest amount, 92233720368547758.07, is
  // exactly kMax; one pesewa more is invalid, not wrapped. Commas must group by threes, so "1,23"
  // fails.
  const std::pair<std::string, std::string> cases[] = {
      {"12.50", "1250"},
      {"GH\u20B5 1,234.5", "123450"},
      {"gh\u20B51", "100"},
      {"ghs12", "1200"},
      {"GHS 12", "1200"},
      {"Ghc7.5", "750"},
      {"\u20B55", "500"},
      {"\u20B5 5", "500"},
      {"  \t12\n", "1200"},
      {"\u00A0GH\u20B5\u3000 3\u2028", "300"},
      {".5", "50"},
      {"12.500", "1250"},
      {"92233720368547758.07", std::to_string(kMax)},
      {"GH\u20B5 92,233,720,368,547,758.07", std::to_string(kMax)},
      {"92233720368547758.08", invalid},
      {"12.505", precise},
      {"GHS 0.001", precise},
      {"5.", invalid},
      {"1,23", invalid},
      {"-5", invalid},
      {"GH\u20B5 -5", invalid},
      {"-GH\u20B5 5", invalid},
      {"", invalid},
      {"GHS", invalid},
      {"   ", invalid},
      {"GHS GHC 5", invalid},  // only one prefix is removed
      {"\u20B5\u20B55", invalid},
      {"5 GHS", invalid},
      {"1 000", invalid},
      {"12\xFF", invalid},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Outcome(Parse(in)), want) << in;
}

TEST(Format, Table) {
  struct Case {
    std::int64_t pesewas;
    const char *format, *plain, *decimal;
  };
  // 5 and -5 check the zero padding and a sign on zero cedis; 99999 and 123456 sit on either side
  // of the first comma. kMin has no positive counterpart in 64 bits, so it checks that the
  // magnitude is taken as unsigned.
  const Case cases[] = {
      {0, "GH\u20B5 0.00", "0.00", "0.00"},
      {5, "GH\u20B5 0.05", "0.05", "0.05"},
      {-5, "-GH\u20B5 0.05", "-0.05", "-0.05"},
      {100, "GH\u20B5 1.00", "1.00", "1.00"},
      {-100, "-GH\u20B5 1.00", "-1.00", "-1.00"},
      {99999, "GH\u20B5 999.99", "999.99", "999.99"},
      {123456, "GH\u20B5 1,234.56", "1,234.56", "1234.56"},
      {-123456, "-GH\u20B5 1,234.56", "-1,234.56", "-1234.56"},
      {100000000, "GH\u20B5 1,000,000.00", "1,000,000.00", "1000000.00"},
      {123456789, "GH\u20B5 1,234,567.89", "1,234,567.89", "1234567.89"},
      {kMax, "GH\u20B5 92,233,720,368,547,758.07", "92,233,720,368,547,758.07", "92233720368547758.07"},
      {kMin, "-GH\u20B5 92,233,720,368,547,758.08", "-92,233,720,368,547,758.08", "-92233720368547758.08"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format(c.pesewas), c.format) << c.pesewas;
    EXPECT_EQ(FormatPlain(c.pesewas), c.plain) << c.pesewas;
    EXPECT_EQ(Decimal(c.pesewas), c.decimal) << c.pesewas;
  }
}

// No negative values here, because Parse accepts no sign.
TEST(Format, RoundTripsThroughParse) {
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{7}, std::int64_t{123456}, kMax}) {
    // This way covers the prefix and the commas; the Decimal line covers bare digits.
    EXPECT_EQ(Parse(Format(v)), v);
    EXPECT_EQ(Parse(Decimal(v)), v);
  }
}

TEST(MulDivRound, Table) {
  struct Case {
    std::int64_t a, b, c;
    std::optional<std::int64_t> want;
  };
  // 1500 * 250 / 1000 is exactly 375. The next three show the rounding: 1/2 goes up to 1, 1/3 down
  // to 0 and 2/3 up to 1. A divisor of 0 or below gives no value.
  const Case cases[] = {
      {1500, 250, 1000, 375},
      {1, 1, 2, 1},
      {1, 1, 3, 0},
      {2, 1, 3, 1},
      {3, 5, 0, std::nullopt},
      {3, 5, -1, std::nullopt},
      {kMax, 2, 1, std::nullopt},
      {kMax, 2, 2, kMax},  // the product itself is beyond 64 bits
      {kMax, kMax, kMax, kMax},
      {kMin, kMin, kMin, std::nullopt},  // 2^63 does not fit
      {kMin, 1, 1, kMin},
      {-3, 1, 2, -1},  // negative quotients truncate toward zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MulDivRound(c.a, c.b, c.c), c.want) << c.a << " * " << c.b << " / " << c.c;
  }
}

}  // namespace
}  // namespace tavro::money
