/*
 * Turns instants into local calendar dates, and reads, checks, writes and subtracts such dates.
 * Text is read through ParseDate, directly or by way of ValidDate, and the ten-character form is
 * written by FormatDate, so LocalDate's result can be compared with checked input as plain text.
 */
#include "cashup/date.hpp"

#include <cstdio>
#include <ctime>

#include "base/local_time.hpp"
#include "text/text.hpp"

namespace tavro::cashup {
namespace {

// Compares with '0' and '9' directly, so signs and spaces fail: "+025" is not a year.
bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// The caller must have checked s with digits; at most four digits arrive here, so n cannot
// overflow.
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

std::string LocalDate(Instant t) {
  // floor rounds down before 1970 too: half a second before the epoch becomes -1, not 0.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const std::time_t tt = static_cast<std::time_t>(secs);
  const std::tm local = LocalTm(tt);
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 give March 2025.
  return FormatDate(std::chrono::year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday);
}

Result<std::chrono::year_month_day> ParseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(text.substr(0, 4)) ||
      !digits(text.substr(5, 2)) || !digits(text.substr(8, 2)))
    return Fail("not a date of the form YYYY-MM-DD");
  const std::chrono::year y(number(text.substr(0, 4)));
  const std::chrono::month m(static_cast<unsigned>(number(text.substr(5, 2))));
  const std::chrono::day d(static_cast<unsigned>(number(text.substr(8, 2))));
  // Tested before the whole date, or "2025-13-01" would be reported as a day out of range.
  if (!m.ok()) return Fail("month out of range");
  const std::chrono::year_month_day day = y / m / d;
  if (!day.ok()) return Fail("day out of range");
  return day;
}

std::string FormatDate(std::chrono::year_month_day day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return buf;
}

std::chrono::sys_days Today(Instant now) {
  // LocalDate always gives a valid date.
  return std::chrono::sys_days(*ParseDate(LocalDate(now)));
}

Result<std::int64_t> DaysBetween(std::string_view date, std::chrono::sys_days today) {
  auto day = TRY_WRAP(ParseDate(date), "business date " + text::Quote(date));
  return (today - std::chrono::sys_days(day)).count();
}

bool ValidDate(std::string_view text) {
  auto day = ParseDate(text);
  return day && FormatDate(*day) == text;
}

std::string DisplayDate(std::string_view text) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto day = ParseDate(text);
  if (!day) return std::string(text);
  return std::to_string(static_cast<unsigned>(day->day())) + " " +
         kMonths[static_cast<unsigned>(day->month()) - 1] + " " + std::string(text.substr(0, 4));
}

TAVRO_FIXED_ERROR(ErrInvalidDate, apperr::Invalid, "invalid_date",
                  "Use a real date from 2000-01-01, not in the future.")

Result<void> CheckDay(std::string_view date, Instant now) {
  // ValidDate must pass first: the text comparisons order dates correctly only when both sides
  // have the fixed ten-character form.
  if (!ValidDate(date) || date < std::string_view("2000-01-01") || date > LocalDate(now))
    return Fail(ErrInvalidDate());
  return {};
}

}  // namespace tavro::cashup
