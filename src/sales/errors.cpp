#include "sales/errors.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "money/money.hpp"

namespace tavro::sales {

#define TAVRO_FIXED(fn, ctor, code, message)              \
  const apperr::Error& fn() {                             \
    static const apperr::Error err = ctor(code, message); \
    return err;                                           \
  }

TAVRO_FIXED(ErrEmptyCart, apperr::Invalid, "empty_cart", "Add at least one item.")
TAVRO_FIXED(ErrTooManyLines, apperr::Invalid, "too_many_lines", "A sale can have at most 200 lines.")
TAVRO_FIXED(ErrTooManyPayments, apperr::Invalid, "too_many_payments", "A sale can have at most 10 payments.")
TAVRO_FIXED(ErrNegativeTender, apperr::Invalid, "invalid_tender", "Cash tendered can't be negative.")
TAVRO_FIXED(ErrTenderTooLarge, apperr::Invalid, "invalid_tender", "That cash amount is too large.")
TAVRO_FIXED(ErrTenderWithoutCash, apperr::Invalid, "invalid_tender", "Cash tendered needs a cash payment.")
TAVRO_FIXED(ErrInvalidMethod, apperr::Invalid, "invalid_method",
            "Payment must be cash, MoMo, bank or credit.")
TAVRO_FIXED(ErrCreditNeedsCustomer, apperr::Invalid, "credit_needs_customer",
            "Choose a customer for a credit sale.")
TAVRO_FIXED(ErrInvalidPayment, apperr::Invalid, "invalid_amount", "Each payment must be more than zero.")
TAVRO_FIXED(ErrInvalidMomoRef, apperr::Invalid, "invalid_momo_ref",
            "A MoMo reference goes only on a MoMo payment and is at most 40 characters.")
TAVRO_FIXED(ErrUnitMismatch, apperr::Invalid, "unit_mismatch", "That unit doesn't belong to this item.")
TAVRO_FIXED(ErrTooPrecise, apperr::Invalid, "too_precise", "That quantity can't be split that finely.")
TAVRO_FIXED(ErrNegativePrice, apperr::Invalid, "invalid_amount", "Quantity and price can't be negative.")
TAVRO_FIXED(ErrLineDiscount, apperr::Invalid, "invalid_discount", "A discount can't be more than the line.")
TAVRO_FIXED(ErrCartDiscount, apperr::Invalid, "invalid_discount", "A discount can't be more than the sale.")
TAVRO_FIXED(ErrPriceChanged, apperr::Conflict, "price_changed",
            "Prices changed since this cart was built. Please review it.")
TAVRO_FIXED(ErrPaymentMismatch, apperr::Invalid, "payment_mismatch",
            "Payments must add up to the sale total.")
TAVRO_FIXED(ErrTenderShort, apperr::Invalid, "tender_short", "Cash tendered is less than the cash due.")
TAVRO_FIXED(ErrCustomerInactive, apperr::Conflict, "customer_inactive", "This customer is no longer active.")
TAVRO_FIXED(ErrCustomerNotFound, apperr::NotFound, "customer_not_found", "That customer doesn't exist.")
TAVRO_FIXED(ErrSaleNotFound, apperr::NotFound, "sale_not_found", "That sale doesn't exist.")
TAVRO_FIXED(ErrInvalidDate, apperr::Invalid, "invalid_date", "Dates look like 2026-10-16.")
TAVRO_FIXED(ErrVoidForbidden, apperr::Forbidden, "forbidden", "You can't void sales.")
TAVRO_FIXED(ErrReasonRequired, apperr::Invalid, "reason_required", "Give a reason for the void.")
TAVRO_FIXED(ErrReasonTooLong, apperr::Invalid, "reason_too_long", "The reason can be at most 200 characters.")
TAVRO_FIXED(ErrVoidWindow, apperr::Forbidden, "void_window", "Managers can only void today's sales.")
TAVRO_FIXED(ErrAlreadyVoided, apperr::Conflict, "already_voided", "This sale was already voided.")
TAVRO_FIXED(ErrInvalidWidth, apperr::Invalid, "invalid_width", "Receipt width must be 58 or 80 mm.")
TAVRO_FIXED(ErrInvalidFooter, apperr::Invalid, "invalid_footer",
            "Receipt footer is too long (120 characters at most).")
TAVRO_FIXED(ErrCapRange, apperr::Invalid, "invalid_cap", "Discount limits must be between 0% and 100%.")
TAVRO_FIXED(ErrCapUnlimited, apperr::Invalid, "invalid_cap", "Only the owner can have an unlimited discount.")
TAVRO_FIXED(ErrCartTooLarge, apperr::Invalid, "cart_too_large", "That cart is too big to hold (limit 64 KB).")
TAVRO_FIXED(ErrLabelTooLong, apperr::Invalid, "label_too_long", "The label can be at most 60 characters.")
TAVRO_FIXED(ErrInvalidCart, apperr::Invalid, "invalid_cart", "That cart couldn't be read.")
TAVRO_FIXED(ErrTooManyHeld, apperr::Conflict, "too_many_held",
            "You can hold at most 20 carts. Resume or clear one first.")
TAVRO_FIXED(ErrHeldCartNotFound, apperr::NotFound, "held_cart_not_found", "That held cart doesn't exist.")

#undef TAVRO_FIXED

apperr::Error DiscountOverCap(std::string_view limit) {
  return apperr::Forbidden("discount_over_cap",
                           "That discount is more than your limit of " + std::string(limit) + "%.");
}

apperr::Error InsufficientStock(std::string_view label, std::string_view ledger_message) {
  return apperr::Conflict(std::string(stock::kInsufficientStock),
                          std::string(label) + ": " + std::string(ledger_message));
}

apperr::Error CreditLimitExceeded(std::string_view name, std::int64_t balance, std::int64_t limit,
                                  std::int64_t credit) {
  const std::int64_t needed = balance + credit;
  return apperr::Conflict("credit_limit_exceeded", std::string(name) + " would owe " + money::Format(needed) +
                                                       ", over the " + money::Format(limit) + " limit.")
      .WithDetails({{"balance_pesewas", balance}, {"limit_pesewas", limit}, {"needed_pesewas", credit}});
}

}  // namespace tavro::sales
