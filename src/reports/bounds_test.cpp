#include <gtest/gtest.h>

#include "base/testenv.hpp"
#include "reports/fixture_test.hpp"
#include "testkit/result.hpp"

namespace tavro::reports {
namespace {

using testing::At;
using testing::Zone;

// London keeps summer time from 01:00 UTC on the last Sunday of March to
// 01:00 UTC on the last Sunday of October; Havana skips its midnight on the
// second Sunday of March (00:00 becomes 01:00).
constexpr const char* kLondon = "GMT0BST,M3.5.0/1,M10.5.0";
constexpr const char* kHavana = "CST5CDT,M3.2.0/0,M11.1.0/1";

TEST(Bounds, DaysBeginWhereTheZonesRulesSay) {
  struct Case {
    const char* zone;
    const char *from, *to;
    const char *start, *end;
  };
  const Case cases[] = {
      {"UTC0", "2026-03-02", "2026-03-02", "2026-03-02T00:00:00.000000Z", "2026-03-03T00:00:00.000000Z"},
      {"EAT-3", "2026-03-02", "2026-03-31", "2026-03-01T21:00:00.000000Z", "2026-03-31T21:00:00.000000Z"},
      // A 23-hour day and a 25-hour day.
      {kLondon, "2026-03-29", "2026-03-29", "2026-03-29T00:00:00.000000Z", "2026-03-29T23:00:00.000000Z"},
      {kLondon, "2026-10-25", "2026-10-25", "2026-10-24T23:00:00.000000Z", "2026-10-26T00:00:00.000000Z"},
      // No midnight: the day begins at 01:00.
      {kHavana, "2026-03-08", "2026-03-08", "2026-03-08T05:00:00.000000Z", "2026-03-09T04:00:00.000000Z"},
      {kHavana, "2026-03-07", "2026-03-07", "2026-03-07T05:00:00.000000Z", "2026-03-08T05:00:00.000000Z"},
      // Kept within the years 2000 to 2999.
      {"UTC0", "1999-12-01", "1999-12-31", "2000-01-01T00:00:00.000000Z", "2000-01-01T00:00:00.000000Z"},
      {"UTC0", "1999-12-31", "2000-01-01", "2000-01-01T00:00:00.000000Z", "2000-01-02T00:00:00.000000Z"},
      {"UTC0", "9999-12-01", "9999-12-31", "3000-01-01T00:00:00.000000Z", "3000-01-01T00:00:00.000000Z"},
  };
  for (const Case& c : cases) {
#if defined(_WIN32)
    if (std::string_view(c.zone).find(',') != std::string_view::npos) continue;  // no zone rules there
#endif
    Zone z(c.zone);
    const detail::Bounds b = detail::UTCBounds(c.from, c.to);
    EXPECT_EQ(b.start, c.start) << c.zone << " " << c.from;
    EXPECT_EQ(b.end, c.end) << c.zone << " " << c.to;
  }
}

TEST(Bounds, LocalClockOfAStoredTime) {
  TAVRO_SKIP_WITHOUT_ZONE_RULES();
  Zone z(kHavana);
  const detail::LocalClock c = detail::LocalClockOf("2026-03-09T03:30:00.000000Z");
  EXPECT_EQ(c.date, "2026-03-08");
  EXPECT_EQ(c.time, "23:30");
  const detail::LocalClock bad = detail::LocalClockOf("2026-03-09 03:30");
  EXPECT_EQ(bad.date, "");
  EXPECT_EQ(bad.time, "");
}

TEST(Bounds, SaleVoidsAroundASkippedMidnight) {
  testing::Shop shop;
  TAVRO_SKIP_WITHOUT_ZONE_RULES();
  Zone z(kHavana);
  struct Void {
    Instant at;
    bool listed;  // in the report of 2026-03-08
  };
  const Void voids[] = {
      {At(2026, 3, 8, 4, 59) + std::chrono::seconds(59), false},  // 23:59:59 on the 7th
      {At(2026, 3, 8, 5), true},                                  // 01:00, the day's first second
      {At(2026, 3, 9, 3, 30), true},                              // 23:30 on the last day
      {At(2026, 3, 9, 4, 10), false},                             // 00:10 the next day
  };
  shop.clock().Set(At(2026, 3, 7, 20));
  for (const Void& v : voids) {
    const std::string sale = shop.Sell(1000, 0);
    shop.clock().Set(v.at);
    shop.VoidSale(sale, {{"cash", 900}});
  }
  auto rows = shop.svc.Voids("2026-03-08", "2026-03-08");
  ASSERT_THAT(rows, testkit::IsOk());
  std::vector<std::string> times;
  for (const VoidRow& r : *rows) times.push_back(r.date + " " + r.time);
  EXPECT_EQ(times, (std::vector<std::string>{"2026-03-08 23:30", "2026-03-08 01:00"}));
  // A valid range far in the future answers, with nothing in it.
  auto later = shop.svc.Voids("9999-12-01", "9999-12-31");
  ASSERT_THAT(later, testkit::IsOk());
  EXPECT_TRUE(later->empty());
}

}  // namespace
}  // namespace tavro::reports
