/*
 * Defines the errors that the expenses code fails with, each with a kind, a short code and a
 * message for the user. Messages that state a limit build it from the constants in expenses.hpp,
 * so the text follows when a limit changes: kCategoryNameMax of 40 gives "A category name is 1 to
 * 40 characters." Codes are not unique, since two errors share "forbidden" and two share
 * "bad_range"; there the message tells them apart.
 */
#include "expenses/errors.hpp"

#include <string>

#include "expenses/expenses.hpp"

namespace tavro::expenses {

// The first argument is the function declared in errors.hpp, so a new error needs an entry in both
// files. The kind has to match the status noted there: Forbidden is 403, Invalid 400, NotFound 404
// and Conflict 409. The category tests compare some of these messages literally and must change
// along with them.
TAVRO_FIXED_ERROR(ErrOwnerOnly, apperr::Forbidden, "forbidden", "Only the owner can do that.")
TAVRO_FIXED_ERROR(ErrExpensesForbidden, apperr::Forbidden, "forbidden",
                  "Only a manager or the owner can record expenses.")

TAVRO_FIXED_ERROR(ErrInvalidName, apperr::Invalid, "invalid_name",
                  "A category name is 1 to " + std::to_string(kCategoryNameMax) + " characters.")
TAVRO_FIXED_ERROR(ErrDuplicateName, apperr::Conflict, "duplicate_name",
                  "There is already an active category with that name.")
TAVRO_FIXED_ERROR(ErrCategoryNotFound, apperr::NotFound, "category_not_found", "That category doesn't exist.")
TAVRO_FIXED_ERROR(ErrCategoryInactive, apperr::Invalid, "category_inactive",
                  "That category is no longer in use. Pick another.")

TAVRO_FIXED_ERROR(ErrInvalidMethod, apperr::Invalid, "invalid_method", "Pay with cash, MoMo or bank.")
TAVRO_FIXED_ERROR(ErrInvalidAmount, apperr::Invalid, "invalid_amount",
                  "The amount must be between 1 pesewa and " + std::to_string(kAmountMax) + " pesewas.")
TAVRO_FIXED_ERROR(ErrInvalidMomoRef, apperr::Invalid, "invalid_momo_ref",
                  "A MoMo reference goes only on a MoMo payment and is at most " +
                      std::to_string(kMomoRefMax) + " characters.")
TAVRO_FIXED_ERROR(ErrNoteTooLong, apperr::Invalid, "note_too_long",
                  "The note can be at most " + std::to_string(kNoteMax) + " characters.")
TAVRO_FIXED_ERROR(ErrBadRange, apperr::Invalid, "bad_range", "The start date must not be after the end date.")
TAVRO_FIXED_ERROR(ErrRangeTooLong, apperr::Invalid, "bad_range",
                  "Pick a start date on or before the end date, at most " + std::to_string(kRangeDaysMax) +
                      " days apart.")

TAVRO_FIXED_ERROR(ErrReasonTooLong, apperr::Invalid, "reason_too_long",
                  "The reason can be at most " + std::to_string(kReasonMax) + " characters.")
TAVRO_FIXED_ERROR(ErrNotFound, apperr::NotFound, "not_found", "That record doesn't exist.")
TAVRO_FIXED_ERROR(ErrVoidWindow, apperr::Forbidden, "void_window", "Managers can only void today's records.")
TAVRO_FIXED_ERROR(ErrAlreadyVoided, apperr::Conflict, "already_voided", "This was already voided.")

}  // namespace tavro::expenses
