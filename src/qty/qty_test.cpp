/*
 * Checks quantity parsing, formatting and the whole-unit rule, mostly through tables of input and
 * expected output. Parse results pass through Outcome first, so successes and failures compare as
 * plain strings. The 64-bit limits appear in the tables because overflow and negation go wrong
 * there first.
 */
#include "qty/qty.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "apperr/apperr.hpp"

namespace tavro::qty {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A success becomes its bare number; an application error becomes its kind number, a blank and its
// text, so a wrong kind fails the comparison as surely as a wrong message.
std::string Outcome(const Result<std::int64_t>& r) {
  if (r) return std::to_string(*r);
  auto app = apperr::As(r.error());
  if (!app) return "not an application error: " + r.error().Text();
  return std::to_string(static_cast<int>(app->kind)) + " " + app->Text();
}

TEST(ParseMilli, Table) {
  const std::string invalid = "1 invalid_amount: Enter a quantity like 1.5.";
  const std::string precise = "1 too_precise: Use at most 3 decimal places.";
  // The two longest inputs differ by one thousandth: the first is exactly kMax, the second no
  // longer fits 64 bits and must be refused, not wrapped. "1,5" is refused because a comma only
  // groups thousands.
  const std::pair<std::string, std::string> cases[] = {
      {"1.5", "1500"},
      {"0.001", "1"},
      {"2,000", "2000000"},
      {" 3 ", "3000"},
      {"\u00A02.25\u3000", "2250"},
      {"1.0000", "1000"},
      {"9223372036854775.807", std::to_string(kMax)},
      {"9223372036854775.808", invalid},
      {"1.0005", precise},
      {"1.5 kg", invalid},
      {"-1", invalid},
      {"", invalid},
      {"GHS 5", invalid},
      {"1,5", invalid},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Outcome(ParseMilli(in)), want) << in;
}

TEST(FormatNumber, Table) {
  // kMin has no positive counterpart in 64 signed bits, so its row exercises the unsigned
  // negation.
  const std::pair<std::int64_t, const char*> cases[] = {
      {1500, "1.5"},
      {2000, "2"},
      {1, "0.001"},
      {10, "0.01"},
      {1234000, "1234"},
      {1234567, "1234.567"},
      {0, "0"},
      {-500, "-0.5"},
      {-2000, "-2"},
      {kMax, "9223372036854775.807"},
      {kMin, "-9223372036854775.808"},
  };
  for (const auto& [milli, want] : cases) EXPECT_EQ(FormatNumber(milli), want) << milli;
}

TEST(RequireWhole, MultiplesOfAThousandOnly) {
  for (std::int64_t ok : {std::int64_t{3000}, std::int64_t{0}, std::int64_t{-1000}}) {
    EXPECT_TRUE(RequireWhole(ok)) << ok;
  }
  // kMax ends in 807, so it is not whole either.
  for (std::int64_t bad : {std::int64_t{2500}, std::int64_t{1}, std::int64_t{-1500}, kMax}) {
    auto r = RequireWhole(bad);
    ASSERT_FALSE(r) << bad;
    auto app = apperr::As(r.error());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->kind, apperr::Kind::Invalid);
    EXPECT_EQ(app->Text(), "whole_pieces: Pieces must be whole numbers.");
  }
}

}  // namespace
}  // namespace tavro::qty
