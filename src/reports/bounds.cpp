// Business dates as instants, through the local zone's rules.
#include <chrono>

#include "base/local_time.hpp"
#include "cashup/date.hpp"
#include "db/time.hpp"
#include "reports/internal.hpp"

namespace tavro::reports::detail {
namespace {

using std::chrono::sys_days;
using std::chrono::sys_seconds;

constexpr std::string_view kFirstDay = "2000-01-01";
constexpr std::string_view kPastLastDay = "3000-01-01";

// The first whole second whose local date is `date` or later. Local time
// is never more than a day from UTC, so the answer lies within two days of
// the date's UTC midnight; halving that window finds the second where the
// local date turns, wherever the zone's rules put it (where midnight is
// skipped the day begins at 01:00; a 23- or 25-hour day still begins at its
// own midnight), never by adding hours.
sys_seconds firstSecondOf(std::string_view date) {
  const sys_seconds midnight(sys_days(*cashup::ParseDate(date)));
  sys_seconds lo = midnight - std::chrono::days(2);  // local date before `date`
  sys_seconds hi = midnight + std::chrono::days(2);  // local date `date` or later
  while (hi - lo > std::chrono::seconds(1)) {
    const sys_seconds mid = lo + (hi - lo) / 2;
    if (cashup::LocalDate(mid) >= date)
      hi = mid;
    else
      lo = mid;
  }
  return hi;
}

// Instants are nanoseconds since 1970 in 64 bits and end in April 2262, so
// no stored time lies past 2261: a bound from 2262 on is the day's UTC
// midnight, after every time there can be.
constexpr std::string_view kPastInstants = "2262-01-01";

std::string boundOf(const std::string& day) {
  if (day >= kPastInstants) return day + "T00:00:00.000000Z";
  return db::FormatTime(firstSecondOf(day));
}

std::string clampDay(std::string day) {
  if (day < kFirstDay) return std::string(kFirstDay);
  if (day > kPastLastDay) return std::string(kPastLastDay);
  return day;
}

}  // namespace

Bounds UTCBounds(std::string_view from, std::string_view to) {
  // `to` is kept before the last day first, so the day after it still has
  // a four-digit year.
  const std::string last =
      std::string(to) < "1999-12-31" ? "1999-12-31" : std::min(std::string(to), std::string("2999-12-31"));
  const std::string after = cashup::FormatDate(
      std::chrono::year_month_day(sys_days(*cashup::ParseDate(last)) + std::chrono::days(1)));
  return Bounds{boundOf(clampDay(std::string(from))), boundOf(clampDay(after))};
}

LocalClock LocalClockOf(std::string_view stored) {
  const auto t = db::ParseTime(stored);
  if (!t) return {};
  return LocalClock{FormatLocal(*t, "%Y-%m-%d"), FormatLocal(*t, "%H:%M")};
}

}  // namespace tavro::reports::detail
