/*
 * Converts instants to fixed-width UTC text and back. Formatting floors to the microsecond, then
 * splits the count into a calendar date and a time of day. Parsing checks length, then shape, then
 * ranges, and each stage relies on the one before it.
 */
#include "db/time.hpp"

#include <chrono>
#include <cstdio>

namespace tavro::db {

using namespace std::chrono;

namespace {
// Serves as a pattern too: ParseTime wants some digit wherever this has one and the identical
// character elsewhere.
constexpr std::string_view kLayout = "2006-01-02T15:04:05.000000Z";

Error badTime(std::string_view text, std::string_view why) {
  return Error("parse time \"" + std::string(text) + "\": " + std::string(why));
}

// Reads text[at, at+n) as a decimal number; false unless all are digits.
bool digits(std::string_view text, std::size_t at, std::size_t n, int& out) {
  // Nothing here checks bounds, so at + n must not pass the end of the text.
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}
}  // namespace

std::string FormatTime(Instant t) {
  // floor, not duration_cast: cutting toward the past is what keeps the
  // text of an instant before 1970 on the right second too.
  const auto us = floor<microseconds>(t);
  // Flooring to the day keeps us - day from going negative: -1 us gives 1969-12-31 and
  // 23:59:59.999999.
  const auto day = floor<days>(us);
  const year_month_day ymd{day};
  const hh_mm_ss hms{us - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
  return buf;
}

Result<Instant> ParseTime(std::string_view text) {
  if (text.size() != kLayout.size()) return Fail(badTime(text, "want the form 2006-01-02T15:04:05.000000Z"));
  for (std::size_t i = 0; i < kLayout.size(); ++i) {
    const bool digit_wanted = kLayout[i] >= '0' && kLayout[i] <= '9';
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (digit_wanted ? !digit : text[i] != kLayout[i])
      return Fail(badTime(text, "want the form 2006-01-02T15:04:05.000000Z"));
  }
  int y, mo, d, h, mi, s, us;
  // The results can be ignored, as the loop above has already found a digit at each of these
  // positions.
  digits(text, 0, 4, y);
  digits(text, 5, 2, mo);
  digits(text, 8, 2, d);
  digits(text, 11, 2, h);
  digits(text, 14, 2, mi);
  digits(text, 17, 2, s);
  digits(text, 20, 6, us);
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.month().ok()) return Fail(badTime(text, "month out of range"));
  // Knows month lengths and leap years: 2024-02-29 passes, 2025-02-29 does not.
  if (!ymd.ok()) return Fail(badTime(text, "day out of range"));
  // Upper bounds suffice, since unsigned digits cannot give a negative; a leap second (60) is
  // refused.
  if (h > 23 || mi > 59 || s > 59) return Fail(badTime(text, "time of day out of range"));
  const auto at = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
  return time_point_cast<Instant::duration>(at);
}

}  // namespace tavro::db
