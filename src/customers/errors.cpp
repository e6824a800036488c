#include "customers/errors.hpp"

#include <string>

#include "customers/customers.hpp"
#include "money/money.hpp"

namespace tavro::customers {

#define TAVRO_FIXED(fn, ctor, code, message)              \
  const apperr::Error& fn() {                             \
    static const apperr::Error err = ctor(code, message); \
    return err;                                           \
  }

TAVRO_FIXED(ErrInvalidName, apperr::Invalid, "invalid_name",
            "Customer name must be 1 to " + std::to_string(kNameMax) + " characters.")
TAVRO_FIXED(ErrInvalidPhone, apperr::Invalid, "invalid_phone",
            "Phone must be at most " + std::to_string(kPhoneMax) + " characters of digits, spaces and +.")
TAVRO_FIXED(ErrInvalidCreditLimit, apperr::Invalid, "invalid_credit_limit",
            "Credit limit must be between GH₵ 0.00 and " + money::Format(kCreditLimitMax) + ".")
TAVRO_FIXED(ErrDuplicateName, apperr::Conflict, "duplicate_name",
            "Another active customer already has that name.")
TAVRO_FIXED(ErrCustomerNotFound, apperr::NotFound, "customer_not_found", "That customer doesn't exist.")
TAVRO_FIXED(ErrLimitForbidden, apperr::Forbidden, "forbidden",
            "Only a manager or the owner can change a credit limit.")
TAVRO_FIXED(ErrForbidden, apperr::Forbidden, "forbidden", "You don't have permission to do that.")
TAVRO_FIXED(ErrSaleNotFound, apperr::NotFound, "sale_not_found", "That sale doesn't exist.")
TAVRO_FIXED(ErrAllocationTooLarge, apperr::Invalid, "allocation_too_large",
            "That's more than is still owed on that sale.")
TAVRO_FIXED(ErrAllocationsTooLarge, apperr::Invalid, "allocation_too_large",
            "The chosen sales add up to more than this payment.")

#undef TAVRO_FIXED

apperr::Error HasBalance(std::string_view name, std::int64_t balance_pesewas) {
  if (balance_pesewas > 0)
    return apperr::Conflict("has_balance",
                            std::string(name) + " still owes " + money::Format(balance_pesewas) + ".");
  return apperr::Conflict("has_balance", std::string(name) + " has " + money::Format(-balance_pesewas) +
                                             " in credit. Settle it first.");
}

apperr::Error ExceedsBalance(std::string_view name, std::int64_t balance_pesewas) {
  return apperr::Invalid("exceeds_balance", "That's more than " + std::string(name) + " owes (" +
                                                money::Format(balance_pesewas) + ").");
}

}  // namespace tavro::customers
