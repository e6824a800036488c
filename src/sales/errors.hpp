// The application errors of selling. Codes and messages are what the till
// shows and matches on; they do not change.
#pragma once

#include <cstdint>
#include <string_view>

#include "apperr/apperr.hpp"
#include "stock/errors.hpp"

namespace tavro::sales {

// Ringing up: the shape of the request.
const apperr::Error& ErrEmptyCart();            // 400 empty_cart
const apperr::Error& ErrTooManyLines();         // 400 too_many_lines
const apperr::Error& ErrTooManyPayments();      // 400 too_many_payments
const apperr::Error& ErrNegativeTender();       // 400 invalid_tender
const apperr::Error& ErrTenderTooLarge();       // 400 invalid_tender
const apperr::Error& ErrTenderWithoutCash();    // 400 invalid_tender
const apperr::Error& ErrInvalidMethod();        // 400 invalid_method
const apperr::Error& ErrCreditNeedsCustomer();  // 400 credit_needs_customer
const apperr::Error& ErrInvalidPayment();       // 400 invalid_amount
const apperr::Error& ErrInvalidMomoRef();       // 400 invalid_momo_ref
// Ringing up: the lines, prices and money.
// The same errors as the stock ledger's, word for word.
using stock::ErrAmountTooLarge;             // 400 amount_too_large
using stock::ErrInactive;                   // 409 inactive
using stock::ErrInvalidQuantity;            // 400 invalid_quantity
using stock::ErrVariantNotFound;            // 404 variant_not_found
const apperr::Error& ErrUnitMismatch();     // 400 unit_mismatch
const apperr::Error& ErrTooPrecise();       // 400 too_precise
const apperr::Error& ErrNegativePrice();    // 400 invalid_amount
const apperr::Error& ErrLineDiscount();     // 400 invalid_discount
const apperr::Error& ErrCartDiscount();     // 400 invalid_discount
const apperr::Error& ErrPriceChanged();     // 409 price_changed
const apperr::Error& ErrPaymentMismatch();  // 400 payment_mismatch
const apperr::Error& ErrTenderShort();      // 400 tender_short
// 403 discount_over_cap "That discount is more than your limit of <limit>%."
apperr::Error DiscountOverCap(std::string_view limit);
// 409 insufficient_stock, the stock ledger's message after the item's label.
apperr::Error InsufficientStock(std::string_view label, std::string_view ledger_message);
// 409 credit_limit_exceeded "<name> would owe <needed>, over the <limit> limit.",
// with details {balance_pesewas, limit_pesewas, needed_pesewas}: the last is
// the credit of this sale alone, the amount an approval is asked for.
apperr::Error CreditLimitExceeded(std::string_view name, std::int64_t balance, std::int64_t limit,
                                  std::int64_t credit);

// Reads.
const apperr::Error& ErrSaleNotFound();  // 404 sale_not_found
const apperr::Error& ErrInvalidDate();   // 400 invalid_date

// Voids.
const apperr::Error& ErrVoidForbidden();  // 403 forbidden
const apperr::Error& ErrReasonTooLong();  // 400 reason_too_long
const apperr::Error& ErrVoidWindow();     // 403 void_window
const apperr::Error& ErrAlreadyVoided();  // 409 already_voided

// POS settings.
const apperr::Error& ErrInvalidWidth();   // 400 invalid_width
const apperr::Error& ErrInvalidFooter();  // 400 invalid_footer
const apperr::Error& ErrCapRange();       // 400 invalid_cap
const apperr::Error& ErrCapUnlimited();   // 400 invalid_cap

// Held carts.
const apperr::Error& ErrCartTooLarge();      // 400 cart_too_large
const apperr::Error& ErrLabelTooLong();      // 400 label_too_long
const apperr::Error& ErrInvalidCart();       // 400 invalid_cart
const apperr::Error& ErrTooManyHeld();       // 409 too_many_held
const apperr::Error& ErrHeldCartNotFound();  // 404 held_cart_not_found

}  // namespace tavro::sales
