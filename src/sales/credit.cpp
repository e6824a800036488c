// The seam to the customer accounts.
#include "sales/credit.hpp"

#include "apperr/apperr.hpp"
#include "sales/service.hpp"

namespace tavro::sales {

// Reads none of its arguments: every id gets the same 404, so no CreditInfo ever comes back.
Result<CreditInfo> CustomerCreditTx(const Service&, db::Conn&, std::string_view) {
  return Fail(apperr::NotFound("customer_not_found", "That customer doesn't exist."));
}

// Succeeds without touching the database.
Result<void> ApplyCustomerMoneyTx(const Service&, db::Conn&, std::string_view, std::string_view, Instant) {
  return {};
}

}  // namespace tavro::sales
