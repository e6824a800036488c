/*
 * Checks formatting and parsing against the same texts, so the two functions must stay exact
 * inverses for these cases.
 */
#include "base/instant.hpp"

#include <gtest/gtest.h>

namespace tavro {
namespace {

using namespace std::chrono;

TEST(JSONInstant, DropsTrailingFractionZeros) {
  const Instant base = sys_days(year(2025) / 1 / 2) + hours(3) + minutes(4) + seconds(5);
  const std::pair<nanoseconds, const char*> cases[] = {
      {nanoseconds(0), "2025-01-02T03:04:05Z"},
      {milliseconds(500), "2025-01-02T03:04:05.5Z"},
      {nanoseconds(123456789), "2025-01-02T03:04:05.123456789Z"},
      {microseconds(120), "2025-01-02T03:04:05.00012Z"},
  };
  for (auto [frac, want] : cases) {
    const Instant t = base + duration_cast<Instant::duration>(frac);
    EXPECT_EQ(FormatJSONInstant(t), want);
    EXPECT_EQ(ParseJSONInstant(want), t);
  }
  // Before 1970 the count is negative, and flooring to the day must give 31 December, not 1
  // January.
  EXPECT_EQ(FormatJSONInstant(Instant(seconds(-1))), "1969-12-31T23:59:59Z");
  // In turn: no Z, a space for the T, an impossible date, a dot without digits and a numeric
  // offset, after the empty text.
  for (const char* bad : {"", "2025-01-02T03:04:05", "2025-01-02 03:04:05Z", "2025-02-30T03:04:05Z",
                          "2025-01-02T03:04:05.Z", "2025-01-02T03:04:05+00:00"})
    EXPECT_FALSE(ParseJSONInstant(bad)) << bad;
}

}  // namespace
}  // namespace tavro
