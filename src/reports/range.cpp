// The date range of a report.
#include <chrono>

#include "cashup/date.hpp"
#include "reports/internal.hpp"

namespace tavro::reports {

TAVRO_FIXED_ERROR(ErrBadRange, apperr::Invalid, "bad_range",
                  "Pick a start date on or before the end date, at most " + std::to_string(kMaxRangeDays) +
                      " days apart.")

TAVRO_FIXED_ERROR(ErrBadView, apperr::Invalid, "bad_view", "Pick a view: day, product, cashier or method.")

Result<void> CheckRange(std::string_view from, std::string_view to) {
  // The order matters: comparing the dates as text, and dereferencing ParseDate below, holds only
  // once both are known to be valid.
  if (!cashup::ValidDate(from) || !cashup::ValidDate(to) || from > to) return Fail(ErrBadRange());
  const auto first = std::chrono::sys_days(*cashup::ParseDate(from));
  const auto last = std::chrono::sys_days(*cashup::ParseDate(to));
  // Both ends count: 2024-01-01 to 2024-12-31 differ by 365, which makes 366 days and still
  // passes.
  if ((last - first).count() + 1 > kMaxRangeDays) return Fail(ErrBadRange());
  return {};
}

// Each end defaults by itself, so a start after today with an empty end is refused.
Result<Range> ParseRange(std::string_view from, std::string_view to, Instant now) {
  const std::string today = cashup::LocalDate(now);
  Range r{from.empty() ? today : std::string(from), to.empty() ? today : std::string(to)};
  TRY(CheckRange(r.from, r.to));
  return r;
}

namespace detail {

// The overflow is recognised by its message text; other errors keep their cause under `context`.
Error QueryError(const Error& err, std::string_view context) {
  // SQLite's SUM refuses to overflow with this error.
  if (err.Text().find("integer overflow") != std::string::npos) return ErrAmountTooLarge();
  return Wrap(err, context);
}

}  // namespace detail

}  // namespace tavro::reports
