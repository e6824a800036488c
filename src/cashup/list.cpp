/*
 * Lists the days of a date range with the state of their cash-ups. List checks the range, runs one
 * query that finds the days and joins their cash_up rows, then maps each row to a summary. Amounts
 * are filled in for closed days only, with the variances worked out from the stored figures.
 */
#include <chrono>

#include "cashup/date.hpp"
#include "cashup/errors.hpp"
#include "cashup/internal.hpp"
#include "cashup/service.hpp"

namespace tavro::cashup {
namespace {

// The days of the range on which any money moved, or that have a cash-up,
// each with its cash_up row, newest first. Every source is read through the
// index of its date column; sales by day, so a day's test stops at its first
// sale paid in money rather than looking at every sale of the year.
constexpr std::string_view kDays =
    "WITH day(d) AS ("
    " SELECT sd.d FROM (SELECT DISTINCT business_date AS d FROM sale WHERE business_date BETWEEN ?1 AND ?2) "
    "sd"
    "  WHERE EXISTS (SELECT 1 FROM sale s JOIN payment p ON p.sale_id = s.id"
    "   WHERE s.business_date = sd.d AND p.method <> 'credit')"
    " UNION SELECT business_date FROM payment WHERE sale_id IS NULL AND customer_id IS NOT NULL"
    "  AND business_date BETWEEN ?1 AND ?2"
    " UNION SELECT void_business_date FROM payment WHERE sale_id IS NULL AND customer_id IS NOT NULL"
    "  AND void_business_date BETWEEN ?1 AND ?2"
    " UNION SELECT business_date FROM refund WHERE business_date BETWEEN ?1 AND ?2"
    " UNION SELECT business_date FROM supplier_payment WHERE business_date BETWEEN ?1 AND ?2"
    " UNION SELECT void_business_date FROM supplier_payment WHERE void_business_date BETWEEN ?1 AND ?2"
    " UNION SELECT expense_date FROM expense WHERE expense_date BETWEEN ?1 AND ?2"
    " UNION SELECT void_business_date FROM expense WHERE void_business_date BETWEEN ?1 AND ?2"
    " UNION SELECT drawing_date FROM drawing WHERE drawing_date BETWEEN ?1 AND ?2"
    " UNION SELECT void_business_date FROM drawing WHERE void_business_date BETWEEN ?1 AND ?2"
    " UNION SELECT business_date FROM customer_refund WHERE business_date BETWEEN ?1 AND ?2"
    " UNION SELECT business_date FROM cash_up WHERE business_date BETWEEN ?1 AND ?2"
    ") SELECT day.d, c.status, c.expected_cash_pesewas, c.counted_cash_pesewas, c.expected_momo_pesewas, "
    "c.counted_momo_pesewas FROM day LEFT JOIN cash_up c ON c.business_date = day.d ORDER BY day.d DESC";

// Both bounds must parse and be valid before they are compared, because text order equals date
// order only for well-formed dates.
bool goodRange(std::string_view from, std::string_view to) {
  auto a = ParseDate(from), b = ParseDate(to);
  if (!a || !b || !ValidDate(from) || !ValidDate(to) || from > to) return false;
  // Both ends count, hence the 1: 2024-01-01 to 2024-12-31 is 365 + 1 = 366 days and passes, while
  // ending on 2025-01-01 gives 367 and fails.
  const auto days = (std::chrono::sys_days(*b) - std::chrono::sys_days(*a)).count() + 1;
  return days <= kMaxListDays;
}

}  // namespace

Result<std::vector<CashUpSummary>> Service::List(std::string_view from, std::string_view to) const {
  if (!goodRange(from, to)) return Fail(ErrBadRange());
  auto rows = TRY_WRAP(pool.Read([&](db::Conn& c) { return c.Query(kDays, {from, to}); }), "list cash-ups");
  std::vector<CashUpSummary> out;
  out.reserve(rows.size());
  for (const db::Row& r : rows) {
    CashUpSummary s{.business_date = r.Text(0)};
    // The left join leaves the status null on a day that saw money but has no cash_up row.
    if (r.IsNull(1)) {
      s.status = "not_closed";
    } else if (r.Text(1) != "closed") {
      // The row still holds the amounts of its last close, but they may no longer match the
      // postings, so they are left out.
      s.status = "reopened";
    } else {
      s.status = "closed";
      s.expected_cash = r.OptInt(2);
      s.counted_cash = r.OptInt(3);
      // A variance too large for 64 bits fails the whole list, not just this day.
      s.variance_cash = TRY(internal::Variance(s.counted_cash, s.expected_cash));
      s.expected_momo = r.OptInt(4);
      s.counted_momo = r.OptInt(5);
      s.variance_momo = TRY(internal::Variance(s.counted_momo, s.expected_momo));
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tavro::cashup
