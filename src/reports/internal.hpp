// Shared by the reports' own files (not part of the package's face).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/conn.hpp"
#include "money/money.hpp"
#include "reports/csv.hpp"
#include "reports/reports.hpp"

namespace tavro::reports::detail {

// total += v, or ErrAmountTooLarge.
inline Result<void> Add(std::int64_t& total, std::int64_t v) {
  total = TRY(money::Add(total, v));
  return {};
}
using money::Sub;
// The sum in column i of a row, or ErrAmountTooLarge when it went past the
// 64-bit range.
inline Result<std::int64_t> TotalOf(const db::Row& row, std::size_t i) { return money::Total(row.Total(i)); }

// A query's failure wrapped with `context`; an overflow SQLite reports
// itself becomes ErrAmountTooLarge.
Error QueryError(const Error& err, std::string_view context);

// The sales computation for from..to, inside the caller's snapshot; the
// profit report and the dashboard share it.
Result<SalesReport> SalesTx(db::Conn& tx, std::string_view from, std::string_view to);

// The download of one view of the sales report; ErrBadView for a view other
// than day, product, cashier or method.
Result<csv::Table> SalesCSV(std::string_view view, const SalesReport& r);
csv::Table ProfitCSV(const ProfitReport& r);
csv::Table StockCSV(const stock::StockReport& r);
csv::Table VoidsCSV(const std::vector<VoidRow>& rows);
csv::Table DebtorsCSV(const std::vector<customers::Customer>& list);
csv::Table CreditorsCSV(const std::vector<purchases::Supplier>& list);

// The days column of the debtors and creditors downloads.
std::string DaysCell(std::optional<std::int64_t> days, bool has_last_payment);

// The stored-time bounds [start, end) of the business dates from..to: the
// first instant whose local date is `from` or later, and the first whose
// local date is after `to`, found through the zone's rules (so 23- and
// 25-hour days and skipped midnights come out right), with both dates kept
// within the years 2000 to 2999.
struct Bounds {
  std::string start;
  std::string end;
};
Bounds UTCBounds(std::string_view from, std::string_view to);

// The local date (YYYY-MM-DD) and time (HH:MM) of a stored time; both empty
// when the text is not one.
struct LocalClock {
  std::string date;
  std::string time;
};
LocalClock LocalClockOf(std::string_view stored);

Result<std::vector<VoidRow>> VoidsTx(db::Conn& tx, std::string_view from, std::string_view to);

}  // namespace tavro::reports::detail
