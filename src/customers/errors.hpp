// The customer accounts' application errors. Selling and the collections
// recognise them by code, so codes and messages do not change.
#pragma once

#include <cstdint>
#include <string_view>

#include "apperr/apperr.hpp"

namespace tavro::customers {

const apperr::Error& ErrInvalidName();          // 400 invalid_name
const apperr::Error& ErrInvalidPhone();         // 400 invalid_phone
const apperr::Error& ErrInvalidCreditLimit();   // 400 invalid_credit_limit
const apperr::Error& ErrDuplicateName();        // 409 duplicate_name
const apperr::Error& ErrCustomerNotFound();     // 404 customer_not_found
const apperr::Error& ErrLimitForbidden();       // 403 forbidden (a cashier changing a limit)
const apperr::Error& ErrForbidden();            // 403 forbidden
const apperr::Error& ErrSaleNotFound();         // 404 sale_not_found
const apperr::Error& ErrAllocationTooLarge();   // 400 allocation_too_large (one sale)
const apperr::Error& ErrAllocationsTooLarge();  // 400 allocation_too_large (the whole collection)

// 409 has_balance: "<name> still owes GH₵ …." or, in credit,
// "<name> has GH₵ … in credit. Settle it first."
apperr::Error HasBalance(std::string_view name, std::int64_t balance_pesewas);

// 400 exceeds_balance: "That's more than <name> owes (GH₵ …)."
apperr::Error ExceedsBalance(std::string_view name, std::int64_t balance_pesewas);

}  // namespace tavro::customers
