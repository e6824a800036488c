#include "db/time.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tavro::db {
namespace {

using namespace std::chrono;

Instant at(year_month_day d, nanoseconds since_midnight) {
  return Instant(duration_cast<Instant::duration>(sys_days(d).time_since_epoch() + since_midnight));
}

TEST(StoredTime, FormatCutsBelowTheMicrosecondAndWritesUTC) {
  // 03:04:05.1234567 at UTC+1 is 02:04:05.1234567 UTC.
  const Instant t = at(2025y / 1 / 2, 3h + 4min + 5s + 123456700ns) - 1h;
  EXPECT_EQ(FormatTime(t), "2025-01-02T02:04:05.123456Z");
  EXPECT_EQ(FormatTime(at(2025y / 1 / 2, 3h + 4min + 5s + 999999999ns)), "2025-01-02T03:04:05.999999Z");
  EXPECT_EQ(FormatTime(at(2025y / 1 / 2, 0ns)), "2025-01-02T00:00:00.000000Z");
  // Before 1970 the cut still goes toward the past, not toward zero.
  EXPECT_EQ(FormatTime(Instant(-500ns)), "1969-12-31T23:59:59.999999Z");
}

TEST(StoredTime, ParseGivesBackTheFormattedMicrosecond) {
  const Instant t = at(2024y / 2 / 29, 23h + 59min + 59s + 654321987ns);
  auto back = ParseTime(FormatTime(t));
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, floor<microseconds>(t));
}

TEST(StoredTime, ParseRefusesAnyOtherText) {
  const char* bad[] = {
      "",
      "2025-01-02T03:04:05.123Z",          // three fraction digits
      "2025-01-02T03:04:05Z",              // none
      "2025-01-02T03:04:05.000000",        // no Z
      "2025-01-02T03:04:05.000000z",       // lower-case z
      "2025-01-02 03:04:05.000000Z",       // blank for T
      "2025-01-02T03:04:05.000000+00:00",  // offset
      "2025-13-02T03:04:05.000000Z",       // month
      "2025-02-29T03:04:05.000000Z",       // not a leap year
      "2025-01-02T24:00:00.000000Z",       // hour
      "2025-01-02T03:60:05.000000Z",       // minute
      "2025-01-02T03:04:60.000000Z",       // second
      " 2025-01-02T03:04:05.000000Z",      // leading blank
      "2025-01-02T03:04:05.00000aZ",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseTime(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace tavro::db
