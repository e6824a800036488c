/*
 * Supplies the refusals that the customer accounts, collections and pay-backs answer with, each an
 * HTTP-style kind, a code and a sentence for the user. Refusals with constant wording are defined
 * through one macro and handed out by const reference. The three functions at the end build a new
 * error per call, because their sentences carry a customer's name and an amount. All three take
 * the signed balance, above zero when the customer owes and below zero when in credit, so callers
 * pass it on unchanged.
 */
#include "customers/errors.hpp"

#include <string>

#include "customers/collection.hpp"
#include "customers/customers.hpp"
#include "money/money.hpp"

namespace tavro::customers {

// Limits inside the messages come from the constants the code shares, so changing kNameMax from 80
// to 60 also changes this sentence. Codes are not unique: forbidden and invalid_amount each belong
// to three errors here and allocation_too_large to two, so code that matches on the code alone
// cannot tell those apart; only the message differs.
TAVRO_FIXED_ERROR(ErrInvalidName, apperr::Invalid, "invalid_name",
                  "Customer name must be 1 to " + std::to_string(kNameMax) + " characters.")
TAVRO_FIXED_ERROR(ErrInvalidPhone, apperr::Invalid, "invalid_phone",
                  "Phone must be at most " + std::to_string(kPhoneMax) +
                      " characters of digits, spaces and +.")
TAVRO_FIXED_ERROR(ErrInvalidCreditLimit, apperr::Invalid, "invalid_credit_limit",
                  "Credit limit must be between GH₵ 0.00 and " + money::Format(kCreditLimitMax) + ".")
TAVRO_FIXED_ERROR(ErrDuplicateName, apperr::Conflict, "duplicate_name",
                  "Another active customer already has that name.")
TAVRO_FIXED_ERROR(ErrCustomerNotFound, apperr::NotFound, "customer_not_found", "That customer doesn't exist.")
TAVRO_FIXED_ERROR(ErrLimitForbidden, apperr::Forbidden, "forbidden",
                  "Only a manager or the owner can change a credit limit.")
TAVRO_FIXED_ERROR(ErrSaleNotFound, apperr::NotFound, "sale_not_found", "That sale doesn't exist.")
TAVRO_FIXED_ERROR(ErrAllocationTooLarge, apperr::Invalid, "allocation_too_large",
                  "That's more than is still owed on that sale.")
TAVRO_FIXED_ERROR(ErrAllocationsTooLarge, apperr::Invalid, "allocation_too_large",
                  "The chosen sales add up to more than this payment.")

TAVRO_FIXED_ERROR(ErrInvalidMethod, apperr::Invalid, "invalid_method", "Payment must be cash, MoMo or bank.")
TAVRO_FIXED_ERROR(ErrInvalidAmount, apperr::Invalid, "invalid_amount", "The amount must be more than zero.")
TAVRO_FIXED_ERROR(ErrInvalidMomoRef, apperr::Invalid, "invalid_momo_ref",
                  "A MoMo reference goes only on a MoMo payment and is at most " +
                      std::to_string(kMomoRefMax) + " characters.")
TAVRO_FIXED_ERROR(ErrTooManyAllocations, apperr::Invalid, "too_many_allocations",
                  "Choose at most " + std::to_string(kMaxAllocations) + " sales.")
TAVRO_FIXED_ERROR(ErrInvalidPartAmount, apperr::Invalid, "invalid_amount",
                  "Each amount for a chosen sale must be more than zero.")
TAVRO_FIXED_ERROR(ErrCustomerInactive, apperr::Conflict, "customer_inactive",
                  "This customer is no longer active.")
TAVRO_FIXED_ERROR(ErrNothingOwed, apperr::Invalid, "nothing_owed", "This customer doesn't owe anything.")
TAVRO_FIXED_ERROR(ErrVoidPaymentForbidden, apperr::Forbidden, "forbidden", "You can't void payments.")
TAVRO_FIXED_ERROR(ErrReasonTooLong, apperr::Invalid, "reason_too_long",
                  "The reason can be at most " + std::to_string(kVoidReasonMax) + " characters.")
TAVRO_FIXED_ERROR(ErrCollectionNotFound, apperr::NotFound, "collection_not_found",
                  "That payment doesn't exist.")
TAVRO_FIXED_ERROR(ErrVoidWindow, apperr::Forbidden, "void_window", "Managers can only void today's payments.")
TAVRO_FIXED_ERROR(ErrAlreadyVoided, apperr::Conflict, "already_voided", "This payment was already voided.")
TAVRO_FIXED_ERROR(ErrCollectionPaidBack, apperr::Conflict, "collection_paid_back",
                  "Some of this payment was paid back to the customer, so it can't be voided.")
TAVRO_FIXED_ERROR(ErrPayBackForbidden, apperr::Forbidden, "forbidden",
                  "Only a manager or the owner can pay money back.")
TAVRO_FIXED_ERROR(ErrPayBackAmount, apperr::Invalid, "invalid_amount",
                  "The amount must be between 1 pesewa and " + std::to_string(kPayBackMax) + " pesewas.")
TAVRO_FIXED_ERROR(ErrNoteTooLong, apperr::Invalid, "note_too_long",
                  "The note can be at most " + std::to_string(kPayBackNoteMax) + " characters.")

apperr::Error HasBalance(std::string_view name, std::int64_t balance_pesewas) {
  // The sign picks the sentence: 1250 gives "still owes" with 1250 formatted.
  if (balance_pesewas > 0)
    return apperr::Conflict("has_balance",
                            std::string(name) + " still owes " + money::Format(balance_pesewas) + ".");
  // Everything not above zero lands here, negated so that the amount reads as positive: -500 is
  // shown as 500 in credit. A balance of 0 would also land here and read as zero in credit, so
  // call this only for a balance that is not zero.
  return apperr::Conflict("has_balance", std::string(name) + " has " + money::Format(-balance_pesewas) +
                                             " in credit. Settle it first.");
}

apperr::Error ExceedsBalance(std::string_view name, std::int64_t balance_pesewas) {
  // The balance is formatted with its sign as it stands, so the sentence only makes sense for a
  // customer who owes.
  return apperr::Invalid("exceeds_balance", "That's more than " + std::string(name) + " owes (" +
                                                money::Format(balance_pesewas) + ").");
}

apperr::Error ExceedsCredit(std::string_view name, std::int64_t balance_pesewas) {
  // Turns the signed balance into the credit available: -300 gives 300, while 0 or 300 gives 0, so
  // a debt is never shown as a negative credit.
  const std::int64_t credit = balance_pesewas < 0 ? -balance_pesewas : 0;
  return apperr::Conflict("exceeds_credit",
                          std::string(name) + " is only " + money::Format(credit) + " in credit.");
}

}  // namespace tavro::customers
