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
const apperr::Error& ErrSaleNotFound();         // 404 sale_not_found
const apperr::Error& ErrAllocationTooLarge();   // 400 allocation_too_large (one sale)
const apperr::Error& ErrAllocationsTooLarge();  // 400 allocation_too_large (the whole collection)

// Collections and pay-backs.
const apperr::Error& ErrInvalidMethod();         // 400 invalid_method
const apperr::Error& ErrInvalidAmount();         // 400 invalid_amount (a collection)
const apperr::Error& ErrInvalidMomoRef();        // 400 invalid_momo_ref
const apperr::Error& ErrTooManyAllocations();    // 400 too_many_allocations
const apperr::Error& ErrInvalidPartAmount();     // 400 invalid_amount (a chosen sale)
const apperr::Error& ErrCustomerInactive();      // 409 customer_inactive
const apperr::Error& ErrNothingOwed();           // 400 nothing_owed
const apperr::Error& ErrVoidPaymentForbidden();  // 403 forbidden (a cashier voiding)
const apperr::Error& ErrReasonTooLong();         // 400 reason_too_long
const apperr::Error& ErrCollectionNotFound();    // 404 collection_not_found
const apperr::Error& ErrVoidWindow();            // 403 void_window
const apperr::Error& ErrAlreadyVoided();         // 409 already_voided
const apperr::Error& ErrCollectionPaidBack();    // 409 collection_paid_back
const apperr::Error& ErrPayBackForbidden();      // 403 forbidden (a cashier paying back)
const apperr::Error& ErrPayBackAmount();         // 400 invalid_amount (a pay-back)
const apperr::Error& ErrNoteTooLong();           // 400 note_too_long

// 409 has_balance: "<name> still owes GH₵ …." or, in credit,
// "<name> has GH₵ … in credit. Settle it first."
apperr::Error HasBalance(std::string_view name, std::int64_t balance_pesewas);

// 400 exceeds_balance: "That's more than <name> owes (GH₵ …)."
apperr::Error ExceedsBalance(std::string_view name, std::int64_t balance_pesewas);

// 409 exceeds_credit: "<name> is only GH₵ … in credit." (GH₵ 0.00 when the
// balance is not below zero).
apperr::Error ExceedsCredit(std::string_view name, std::int64_t balance_pesewas);

}  // namespace tavro::customers
