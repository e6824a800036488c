// The stock ledger's application errors. Callers that book movements inside
// their own transactions (selling, purchasing) recognise them by code, so
// codes and messages do not change.
#pragma once

#include <string_view>

#include "apperr/apperr.hpp"
#include "money/money.hpp"

namespace tavro::stock {

const apperr::Error& ErrVariantNotFound();   // 404 variant_not_found
const apperr::Error& ErrInactive();          // 409 inactive
const apperr::Error& ErrInvalidType();       // 400 invalid_type
const apperr::Error& ErrInvalidQuantity();   // 400 invalid_quantity
const apperr::Error& ErrInvalidCost();       // 400 invalid_cost
using money::ErrAmountTooLarge;              // 400 amount_too_large
const apperr::Error& ErrOpeningExists();     // 409 opening_exists
const apperr::Error& ErrReasonRequired();    // 400 reason_required
const apperr::Error& ErrReasonTooLong();     // 400 reason_too_long
const apperr::Error& ErrInvalidKind();       // 400 invalid_kind
const apperr::Error& ErrNoChange();          // 400 no_change
const apperr::Error& ErrMovementNotFound();  // 404 movement_not_found
const apperr::Error& ErrInvalidLimit();      // 400 invalid_limit

// 409 insufficient_stock: "Not enough stock. Only <left> left."; selling
// matches the code and words its own message for the item.
inline constexpr std::string_view kInsufficientStock = "insufficient_stock";
apperr::Error InsufficientStock(std::string_view left);

}  // namespace tavro::stock
