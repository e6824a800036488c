/*
 * Builds the errors that selling answers with, each from a kind, a code and a message. Most are
 * fixed and come from one macro line each, handed out by const reference as the header declares
 * them. The three that must name a limit, an item or a customer are functions that build a new
 * error from their arguments on each call. Nothing here decides whether an error applies: the
 * caller has checked that already and passes in the values to show.
 */
#include "sales/errors.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "money/money.hpp"

namespace tavro::sales {

// The arguments are the function's name, the kind, the code and the message. Several errors share
// a code, such as the three with invalid_tender, so the code alone doesn't tell them apart; the
// message does. Figures in the messages, like 200 lines or 64 KB, are plain text tied to no
// constant here, so a changed limit needs its message changed with it.
TAVRO_FIXED_ERROR(ErrEmptyCart, apperr::Invalid, "empty_cart", "Add at least one item.")
TAVRO_FIXED_ERROR(ErrTooManyLines, apperr::Invalid, "too_many_lines", "A sale can have at most 200 lines.")
TAVRO_FIXED_ERROR(ErrTooManyPayments, apperr::Invalid, "too_many_payments",
                  "A sale can have at most 10 payments.")
TAVRO_FIXED_ERROR(ErrNegativeTender, apperr::Invalid, "invalid_tender", "Cash tendered can't be negative.")
TAVRO_FIXED_ERROR(ErrTenderTooLarge, apperr::Invalid, "invalid_tender", "That cash amount is too large.")
TAVRO_FIXED_ERROR(ErrTenderWithoutCash, apperr::Invalid, "invalid_tender",
                  "Cash tendered needs a cash payment.")
TAVRO_FIXED_ERROR(ErrInvalidMethod, apperr::Invalid, "invalid_method",
                  "Payment must be cash, MoMo, bank or credit.")
TAVRO_FIXED_ERROR(ErrCreditNeedsCustomer, apperr::Invalid, "credit_needs_customer",
                  "Choose a customer for a credit sale.")
TAVRO_FIXED_ERROR(ErrInvalidPayment, apperr::Invalid, "invalid_amount",
                  "Each payment must be more than zero.")
TAVRO_FIXED_ERROR(ErrInvalidMomoRef, apperr::Invalid, "invalid_momo_ref",
                  "A MoMo reference goes only on a MoMo payment and is at most 40 characters.")
TAVRO_FIXED_ERROR(ErrUnitMismatch, apperr::Invalid, "unit_mismatch", "That unit doesn't belong to this item.")
TAVRO_FIXED_ERROR(ErrTooPrecise, apperr::Invalid, "too_precise", "That quantity can't be split that finely.")
TAVRO_FIXED_ERROR(ErrNegativePrice, apperr::Invalid, "invalid_amount",
                  "Quantity and price can't be negative.")
TAVRO_FIXED_ERROR(ErrLineDiscount, apperr::Invalid, "invalid_discount",
                  "A discount can't be more than the line.")
TAVRO_FIXED_ERROR(ErrCartDiscount, apperr::Invalid, "invalid_discount",
                  "A discount can't be more than the sale.")
TAVRO_FIXED_ERROR(ErrPriceChanged, apperr::Conflict, "price_changed",
                  "Prices changed since this cart was built. Please review it.")
TAVRO_FIXED_ERROR(ErrPaymentMismatch, apperr::Invalid, "payment_mismatch",
                  "Payments must add up to the sale total.")
TAVRO_FIXED_ERROR(ErrTenderShort, apperr::Invalid, "tender_short", "Cash tendered is less than the cash due.")
TAVRO_FIXED_ERROR(ErrSaleNotFound, apperr::NotFound, "sale_not_found", "That sale doesn't exist.")
TAVRO_FIXED_ERROR(ErrInvalidDate, apperr::Invalid, "invalid_date", "Dates look like 2026-10-16.")
TAVRO_FIXED_ERROR(ErrVoidForbidden, apperr::Forbidden, "forbidden", "You can't void sales.")
TAVRO_FIXED_ERROR(ErrReasonTooLong, apperr::Invalid, "reason_too_long",
                  "The reason can be at most 200 characters.")
TAVRO_FIXED_ERROR(ErrVoidWindow, apperr::Forbidden, "void_window", "Managers can only void today's sales.")
TAVRO_FIXED_ERROR(ErrAlreadyVoided, apperr::Conflict, "already_voided", "This sale was already voided.")
TAVRO_FIXED_ERROR(ErrInvalidWidth, apperr::Invalid, "invalid_width", "Receipt width must be 58 or 80 mm.")
TAVRO_FIXED_ERROR(ErrInvalidFooter, apperr::Invalid, "invalid_footer",
                  "Receipt footer is too long (120 characters at most).")
TAVRO_FIXED_ERROR(ErrCapRange, apperr::Invalid, "invalid_cap", "Discount limits must be between 0% and 100%.")
TAVRO_FIXED_ERROR(ErrCapUnlimited, apperr::Invalid, "invalid_cap",
                  "Only the owner can have an unlimited discount.")
TAVRO_FIXED_ERROR(ErrCartTooLarge, apperr::Invalid, "cart_too_large",
                  "That cart is too big to hold (limit 64 KB).")
TAVRO_FIXED_ERROR(ErrLabelTooLong, apperr::Invalid, "label_too_long",
                  "The label can be at most 60 characters.")
TAVRO_FIXED_ERROR(ErrInvalidCart, apperr::Invalid, "invalid_cart", "That cart couldn't be read.")
TAVRO_FIXED_ERROR(ErrTooManyHeld, apperr::Conflict, "too_many_held",
                  "You can hold at most 20 carts. Resume or clear one first.")
TAVRO_FIXED_ERROR(ErrHeldCartNotFound, apperr::NotFound, "held_cart_not_found",
                  "That held cart doesn't exist.")

apperr::Error DiscountOverCap(std::string_view limit) {
  // The limit arrives as text and is shown as given, with the percent sign added here: "5" reads
  // "your limit of 5%." The caller does any rounding or formatting.
  return apperr::Forbidden("discount_over_cap",
                           "That discount is more than your limit of " + std::string(limit) + "%.");
}

apperr::Error InsufficientStock(std::string_view label, std::string_view ledger_message) {
  // The code is the stock ledger's own constant, so a shortage carries the same code from either
  // place. A label "Cement" and a message "Not enough." give "Cement: Not enough."
  return apperr::Conflict(std::string(stock::kInsufficientStock),
                          std::string(label) + ": " + std::string(ledger_message));
}

// The limit is a plain number, so a customer without one has no place here; the caller unwraps
// CreditInfo's optional first. Amounts are in pesewas, and a balance above 0 is owed.
apperr::Error CreditLimitExceeded(std::string_view name, std::int64_t balance, std::int64_t limit,
                                  std::int64_t credit) {
  // What the customer would owe in all, used only in the message: 100,000 owed and 1 more on
  // credit gives 100,001, shown as GH₵ 1,000.01.
  const std::int64_t needed = balance + credit;
  // Beware the two meanings of needed: the detail needed_pesewas is the credit of this sale, not
  // the local sum. The approval's scope is built from that detail, so putting the sum there would
  // lead to approvals that the sale then refuses as approval_invalid.
  return apperr::Conflict("credit_limit_exceeded", std::string(name) + " would owe " + money::Format(needed) +
                                                       ", over the " + money::Format(limit) + " limit.")
      .WithDetails({{"balance_pesewas", balance}, {"limit_pesewas", limit}, {"needed_pesewas", credit}});
}

}  // namespace tavro::sales
