/*
 * Issues receipt numbers from a counter row per business date, advanced inside the caller's
 * transaction.
 */
#include "receiptno/receiptno.hpp"

#include <cstdio>

#include "cashup/date.hpp"
#include "text/text.hpp"

namespace tavro::receiptno {

Result<std::string> NextTx(db::Conn& tx, std::string_view business_date) {
  // Parsed before the counter is touched, so a bad date creates no row.
  auto day = cashup::ParseDate(business_date);
  if (!day) return Fail(Wrap(day.error(), "receipt number: bad business date " + text::Quote(business_date)));
  // One statement both creates or advances the counter and returns it, leaving no gap between
  // reading and writing.
  auto row =
      TRY(tx.QueryRow("INSERT INTO receipt_counter (business_date, last_no) VALUES (?, 1) "
                      "ON CONFLICT (business_date) DO UPDATE SET last_no = last_no + 1 RETURNING last_no",
                      {business_date}));
  if (!row) return Fail("receipt number: the counter gave no row");
  const std::int64_t n = row->Int(0);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d%02u%02u-%04lld", static_cast<int>(day->year()) % 100,
                static_cast<unsigned>(day->month()), static_cast<unsigned>(day->day()),
                static_cast<long long>(n));
  return std::string(buf);
}

}  // namespace tavro::receiptno
