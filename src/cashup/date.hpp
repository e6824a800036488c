// Business dates: the calendar day a posting of money belongs to, as text of
// exactly ten characters, YYYY-MM-DD (2025-03-05), in the machine's local
// time zone. Dates compare as plain text, and range tests rely on that.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "apperr/apperr.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"

namespace tavro::cashup {

// The business date of `t`: its calendar day in the local time zone.
std::string LocalDate(Instant t);

// Reads a business date: four-digit year, two-digit month and day, dashes,
// nothing else, and a day that exists ("2025-02-30" fails with
// "day out of range").
Result<std::chrono::year_month_day> ParseDate(std::string_view text);

// The business date text of a calendar day.
std::string FormatDate(std::chrono::year_month_day day);

// Today's business date at `now`, as a day count for DaysBetween.
std::chrono::sys_days Today(Instant now);

// Whole calendar days from the business date `date` to `today`: 1 from
// yesterday, negative for a date after today. Counted on the calendar, not
// from a difference of local midnights, so a day that is 23 or 25 hours long
// (a daylight-saving change) still counts as one. "business date \"<text>\":
// <why>" when `date` is not a date.
Result<std::int64_t> DaysBetween(std::string_view date, std::chrono::sys_days today);

// True when `text` is a business date that writes back exactly as given
// (2025-02-30, 2025-2-05 and 2025-02-05T00:00 are not).
bool ValidDate(std::string_view text);

// The day as people read it: "5 Mar 2025"; `text` itself when it is not a
// business date.
std::string DisplayDate(std::string_view text);

// 400 invalid_date "Use a real date from 2000-01-01, not in the future."
const apperr::Error& ErrInvalidDate();

// The days a cash-up can be read, closed or reopened for: real dates from
// 2000-01-01 up to today's business date at `now`; ErrInvalidDate otherwise.
Result<void> CheckDay(std::string_view date, Instant now);

}  // namespace tavro::cashup
