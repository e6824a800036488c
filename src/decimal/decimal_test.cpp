/*
 * Checks the decimal scanner and the rounding division against tables of inputs and expected
 * results, with a separate test for divisors at the top of the 128-bit range. The rows crowd
 * around the limits, where one more digit or one more unit changes the outcome. Rows that break
 * two rules at once pin down which of them is reported.
 */
#include "decimal/decimal.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "decimal/div.hpp"

namespace tavro::decimal {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(Scan, Table) {
  struct Case {
    const char* text;
    int places;
    std::int64_t value;
    bool valid, too_precise;
  };
  const Case cases[] = {
      {"12.50", 2, 1250, true, false},
      {"12", 2, 1200, true, false},
      {".5", 2, 50, true, false},
      {"0.001", 3, 1, true, false},
      {"12.500", 2, 1250, true, false},
      {"12.505", 2, 0, true, true},
      {"1.0005", 3, 0, true, true},
      {"1,234.5", 2, 123450, true, false},
      {"1,234,567", 0, 1234567, true, false},
      {"001", 0, 1, true, false},
      {"9223372036854775807", 0, kMax, true, false},
      {"9223372036854775808", 0, 0, false, false},
      {"92233720368547758.07", 2, kMax, true, false},
      {"92233720368547758.08", 2, 0, false, false},
      {"92233720368547758.070", 2, kMax, true, false},  // dropped zero, no overflow
      {"99999999999999999999.1", 0, 0, true, true},     // precision is judged before size
      {"", 2, 0, false, false},
      {".", 2, 0, false, false},
      {"5.", 2, 0, false, false},
      {"1.2.3", 2, 0, false, false},
      {"-1", 2, 0, false, false},
      {"+1", 2, 0, false, false},
      {" 1", 2, 0, false, false},
      {"1 ", 2, 0, false, false},
      {"1,23", 2, 0, false, false},
      {"1,2345", 2, 0, false, false},
      {"1234,567", 2, 0, false, false},
      {",123", 2, 0, false, false},
      {"1,", 2, 0, false, false},
      {"1,,234", 2, 0, false, false},
      {",.5", 2, 0, false, false},
      {"1,234.5,0", 2, 0, false, false},
      {"1.5e3", 3, 0, false, false},
      {"1,23.505", 2, 0, false, false},  // a bad whole part wins over precision
      {"\xD9\xA1", 0, 0, false, false},  // ARABIC-INDIC DIGIT ONE is not a digit here
  };
  // All three fields are compared for failures too, so a refused text must also leave value at 0.
  for (const Case& c : cases) {
    const Scanned s = Scan(c.text, c.places);
    EXPECT_EQ(s.value, c.value) << c.text;
    EXPECT_EQ(s.valid, c.valid) << c.text;
    EXPECT_EQ(s.too_precise, c.too_precise) << c.text;
  }
}

TEST(DivRoundHalfUp, RoundsHalvesUpAndTruncatesNegatives) {
  struct Case {
    Int128 n, d;
    std::optional<std::int64_t> want;
  };
  // Needs more than 64 bits, yet a quarter of it is exactly kMax. Adding 1 leaves a remainder
  // below half of 4 and the quotient stays; adding 2 reaches the half and rounds to kMax + 1,
  // which does not fit.
  const Int128 big = static_cast<Int128>(kMax) * 4;
  const Case cases[] = {
      {7, 2, 4},
      {5, 2, 3},
      {1, 3, 0},
      {2, 3, 1},
      {0, 5, 0},
      {3, 0, std::nullopt},
      {3, -2, std::nullopt},
      {-7, 2, -3},  // truncated toward zero, nothing added for the remainder
      {-5, 3, -1},
      {big, 4, kMax},
      {big + 2, 4, std::nullopt},  // rounds up past the largest value
      {big + 1, 4, kMax},
      {static_cast<Int128>(kMax) + 1, 1, std::nullopt},
      {static_cast<Int128>(kMin), 1, kMin},
      {static_cast<Int128>(kMin) - 1, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    // The casts are there because standard streams do not print __int128. For rows wider than 64
    // bits the message shows only the low bits.
    EXPECT_EQ(DivRoundHalfUp(c.n, c.d), c.want)
        << static_cast<long long>(c.n) << " / " << static_cast<long long>(c.d);
  }
}

TEST(DivRoundHalfUp, HugeDivisorDoesNotOverflowTheHalfTest) {
  const Int128 top = ~static_cast<Int128>(0) ^ (static_cast<Int128>(1) << 127);  // largest Int128
  // top is odd, so top / 2 lies just under the half and one more lies just over it. Doubling that
  // larger remainder would give top + 1, which Int128 cannot hold.
  EXPECT_EQ(DivRoundHalfUp(top / 2 + 1, top), 1);
  EXPECT_EQ(DivRoundHalfUp(top / 2, top), 0);
  EXPECT_EQ(DivRoundHalfUp(top, top), 1);
}

}  // namespace
}  // namespace tavro::decimal
