/*
 * Turns a day's stored status into a verdict on posting: only the exact text "closed" refuses,
 * while a missing row or another status lets the caller go on.
 */
#include "cashup/lock.hpp"

#include <string>

#include "apperr/apperr.hpp"
#include "cashup/date.hpp"

namespace tavro::cashup {

Result<void> EnsureOpenTx(db::Conn& tx, std::string_view date) {
  auto row =
      TRY_WRAP(tx.QueryRow("SELECT status FROM cash_up WHERE business_date = ?", {date}), "check cash-up");
  if (!row || (row)->Text(0) != "closed") return {};
  return Fail(apperr::Conflict(std::string(kDayClosed),
                               DisplayDate(date) + "'s cash-up is closed. Ask the owner to reopen it."));
}

}  // namespace tavro::cashup
