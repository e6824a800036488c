/*
 * Turns an instant into compact UTC text by splitting it into a calendar day and the time since
 * that day's midnight.
 */
#include "system/utc_stamp.hpp"

#include <chrono>
#include <cstdio>

namespace tavro::system {

std::string CompactUTCStamp(Instant t) {
  const auto ns = std::chrono::time_point_cast<std::chrono::nanoseconds>(t);
  // Rounds down, not toward zero, so an instant before 1970 gets its own day and a time of day
  // that is not negative.
  const auto day = std::chrono::floor<std::chrono::days>(ns);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(ns - day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02lld%02lld%02lld.%09lldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()),
                static_cast<long long>(hms.subseconds().count()));
  return buf;
}

}  // namespace tavro::system
