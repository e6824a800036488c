/*
 * Defines the cash-up's errors: fixed ones, each with a kind, a code and a message, and two built
 * on demand because their message carries an amount. Upper limits in the messages are formatted
 * from the constants themselves, so changing a constant changes the text with it.
 */
#include "cashup/errors.hpp"

#include <string>

#include "cashup/service.hpp"
#include "money/money.hpp"

namespace tavro::cashup {

// Codes are not unique: the three role refusals share "forbidden", and the two amount errors share
// "invalid_amount", so only the message tells them apart. The amount errors differ in their lower
// bound: a MoMo count may go down to -kMaxAmount, while other amounts start at zero.
TAVRO_FIXED_ERROR(ErrCashierOtherDay, apperr::Forbidden, "forbidden",
                  "Cashiers can only close today's cash-up.")
TAVRO_FIXED_ERROR(ErrCashierSeesToday, apperr::Forbidden, "forbidden",
                  "Cashiers can only see today's cash-up.")
TAVRO_FIXED_ERROR(ErrOwnerReopens, apperr::Forbidden, "forbidden", "Only the owner can reopen a cash-up.")
TAVRO_FIXED_ERROR(ErrInvalidAmount, apperr::Invalid, "invalid_amount",
                  "Amounts must be between GH₵ 0.00 and " + money::Format(kMaxAmount) + ".")
TAVRO_FIXED_ERROR(ErrInvalidMomoAmount, apperr::Invalid, "invalid_amount",
                  "Counted MoMo must be between " + money::Format(-kMaxAmount) + " and " +
                      money::Format(kMaxAmount) + ".")
TAVRO_FIXED_ERROR(ErrNoteTooLong, apperr::Invalid, "note_too_long",
                  "The note can be at most " + std::to_string(kMaxNote) + " characters.")
TAVRO_FIXED_ERROR(ErrAlreadyClosed, apperr::Conflict, "already_closed",
                  "This day's cash-up is already closed.")
TAVRO_FIXED_ERROR(ErrFloatLocked, apperr::Forbidden, "float_locked",
                  "Only a manager or owner can change the opening float.")
TAVRO_FIXED_ERROR(ErrReasonRequired, apperr::Invalid, "reason_required", "Give a reason for reopening.")
TAVRO_FIXED_ERROR(ErrReasonTooLong, apperr::Invalid, "reason_too_long",
                  "The reason can be at most " + std::to_string(kMaxNote) + " characters.")
TAVRO_FIXED_ERROR(ErrNotClosed, apperr::Conflict, "not_closed", "This day's cash-up isn't closed.")
TAVRO_FIXED_ERROR(ErrBadRange, apperr::Invalid, "bad_range",
                  "Pick a start date on or before the end date, at most " + std::to_string(kMaxListDays) +
                      " days apart.")
TAVRO_FIXED_ERROR(ErrInvalidThreshold, apperr::Invalid, "invalid_threshold",
                  "The variance threshold must be between GH₵ 0.00 and " + money::Format(kMaxThreshold) + ".")

apperr::Error DifferenceNeedsNote(std::int64_t difference_pesewas) {
  // Returned by value, unlike the fixed errors, because each call has its own difference in the
  // text.
  return apperr::Invalid(
      "note_required", "Explain the difference of " + money::Format(difference_pesewas) + " before closing.");
}

// Shares the code "note_required" with DifferenceNeedsNote. The message names only the amount the
// float is compared with, not the new one.
apperr::Error FloatNeedsNote(std::int64_t reference_pesewas) {
  return apperr::Invalid("note_required", "Explain why the opening float changed from " +
                                              money::Format(reference_pesewas) + ".");
}

}  // namespace tavro::cashup
