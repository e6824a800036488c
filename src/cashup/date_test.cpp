/*
 * Checks business dates against fixed instants and fixed time zones, so results depend on neither
 * the machine's clock nor its zone. The cases sit at the edges: minutes around local midnight,
 * leap days, clock changes, and the first and last day that CheckDay accepts.
 */
#include "cashup/date.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "base/testenv.hpp"
#include "cashup/zone_test.hpp"

namespace tavro::cashup {
namespace {

using namespace std::chrono;

using testing::LocalZone;

// The parts are read as UTC, not local time; the zone set in a test decides which business date
// the instant falls on.
Instant At(int y, unsigned m, unsigned d, int h, int min) {
  return sys_days(year(y) / m / d) + hours(h) + minutes(min);
}

TEST(LocalDate, FollowsTheLocalMidnightNotUTC) {
  {
    // The sign in a TZ string is the reverse of the usual one: it is what must be added to local
    // time to reach UTC.
    LocalZone zone("EAT-3");  // three hours ahead of UTC
    EXPECT_EQ(LocalDate(At(2025, 12, 31, 20, 59)), "2025-12-31");
    EXPECT_EQ(LocalDate(At(2025, 12, 31, 21, 1)), "2026-01-01");  // 00:01 local, UTC still the 31st
  }
  {
    LocalZone zone("EST5");                                     // five hours behind
    EXPECT_EQ(LocalDate(At(2025, 3, 1, 4, 59)), "2025-02-28");  // 23:59 local, UTC already the 1st
    EXPECT_EQ(LocalDate(At(2025, 3, 1, 5, 0)), "2025-03-01");
  }
  {
    LocalZone zone("UTC0");
    EXPECT_EQ(LocalDate(At(2024, 2, 29, 23, 59)), "2024-02-29");
  }
}

TEST(ValidDate, OnlyTextThatWritesBackTheSame) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The two 29 February cases differ only in the year: 2024 is a leap year and 2025 is not.
  for (const Case& c : {Case{"2025-03-05", true}, Case{"2024-02-29", true}, Case{"2000-01-01", true},
                        Case{"2025-02-29", false}, Case{"2025-02-30", false}, Case{"2025-13-01", false},
                        Case{"2025-00-10", false}, Case{"2025-01-00", false}, Case{"2025-2-05", false},
                        Case{"2025-02-05T00:00", false}, Case{"20250205", false}, Case{"2025/02/05", false},
                        Case{"+025-02-05", false}, Case{" 2025-02-05", false}, Case{"", false}})
    EXPECT_EQ(ValidDate(c.text), c.valid) << c.text;
}

TEST(DisplayDate, DayMonthYearOrTheTextItself) {
  EXPECT_EQ(DisplayDate("2025-03-05"), "5 Mar 2025");
  EXPECT_EQ(DisplayDate("2025-12-25"), "25 Dec 2025");
  // This has the right form but names no real day, so it comes back unchanged, just as "soon"
  // does.
  EXPECT_EQ(DisplayDate("2025-02-30"), "2025-02-30");
  EXPECT_EQ(DisplayDate("soon"), "soon");
}

TEST(DaysBetween, CalendarDaysAcrossDaylightSavingChanges) {
  // London's clocks go forward on 29 Mar 2026 and back on 25 Oct 2026: those
  // days last 23 and 25 hours, and each still counts as one day.
  TAVRO_SKIP_WITHOUT_ZONE_RULES();
  // Summer time starts on the last Sunday of March at 01:00 and ends on the last Sunday of October
  // at 02:00, the default hour.
  LocalZone zone("GMT0BST,M3.5.0/1,M10.5.0");
  struct Case {
    const char* date;
    Instant now;
    std::int64_t days;
  };
  // The local midnights of 29 and 30 March are 23 hours apart, so dividing elapsed hours by 24
  // would give 0 where 1 is wanted.
  for (const Case& c :
       {Case{"2026-03-28", At(2026, 3, 30, 12, 0), 2}, Case{"2026-03-29", At(2026, 3, 30, 0, 30), 1},
        Case{"2026-10-24", At(2026, 10, 26, 12, 0), 2}, Case{"2026-10-25", At(2026, 10, 26, 0, 30), 1},
        Case{"2026-02-28", At(2026, 3, 1, 12, 0), 1}, Case{"2025-03-01", At(2026, 3, 1, 12, 0), 365},
        Case{"2026-03-02", At(2026, 3, 1, 12, 0), -1}}) {
    auto days = DaysBetween(c.date, Today(c.now));
    // Stops the test on a failure, since the next line dereferences the result.
    ASSERT_TRUE(days) << c.date;
    EXPECT_EQ(*days, c.days) << c.date;
  }
  auto bad = DaysBetween("2026-02-30", Today(At(2026, 3, 1, 12, 0)));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "business date \"2026-02-30\": day out of range");
}

TEST(CheckDay, RealDatesFrom2000UpToToday) {
  LocalZone zone("EAT-3");
  // 22:00 UTC is 01:00 on the 15th here, so "2025-06-15" must pass although UTC is still on the
  // 14th, and "2025-06-16" must fail.
  const Instant now = At(2025, 6, 14, 22, 0);  // already 15 Jun locally
  for (const char* ok : {"2000-01-01", "2025-06-14", "2025-06-15"}) EXPECT_TRUE(CheckDay(ok, now)) << ok;
  for (const char* bad : {"1999-12-31", "2025-06-16", "2025-02-29", "20250305", "", "2025-6-01"}) {
    auto r = CheckDay(bad, now);
    ASSERT_FALSE(r) << bad;
    auto app = apperr::As(r.error());
    ASSERT_TRUE(app) << bad;
    EXPECT_EQ(app->kind, apperr::Kind::Invalid);
    EXPECT_EQ(app->Text(), "invalid_date: Use a real date from 2000-01-01, not in the future.");
  }
}

}  // namespace
}  // namespace tavro::cashup
