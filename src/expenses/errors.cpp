#include "expenses/errors.hpp"

#include <string>

#include "expenses/expenses.hpp"

namespace tavro::expenses {

#define TAVRO_FIXED(fn, ctor, code, message)              \
  const apperr::Error& fn() {                             \
    static const apperr::Error err = ctor(code, message); \
    return err;                                           \
  }

TAVRO_FIXED(ErrOwnerOnly, apperr::Forbidden, "forbidden", "Only the owner can do that.")
TAVRO_FIXED(ErrExpensesForbidden, apperr::Forbidden, "forbidden",
            "Only a manager or the owner can record expenses.")

TAVRO_FIXED(ErrInvalidName, apperr::Invalid, "invalid_name",
            "A category name is 1 to " + std::to_string(kCategoryNameMax) + " characters.")
TAVRO_FIXED(ErrDuplicateName, apperr::Conflict, "duplicate_name",
            "There is already an active category with that name.")
TAVRO_FIXED(ErrCategoryNotFound, apperr::NotFound, "category_not_found", "That category doesn't exist.")
TAVRO_FIXED(ErrCategoryInactive, apperr::Invalid, "category_inactive",
            "That category is no longer in use. Pick another.")

TAVRO_FIXED(ErrInvalidMethod, apperr::Invalid, "invalid_method", "Pay with cash, MoMo or bank.")
TAVRO_FIXED(ErrInvalidAmount, apperr::Invalid, "invalid_amount",
            "The amount must be between 1 pesewa and " + std::to_string(kAmountMax) + " pesewas.")
TAVRO_FIXED(ErrInvalidMomoRef, apperr::Invalid, "invalid_momo_ref",
            "A MoMo reference goes only on a MoMo payment and is at most " + std::to_string(kMomoRefMax) +
                " characters.")
TAVRO_FIXED(ErrNoteTooLong, apperr::Invalid, "note_too_long",
            "The note can be at most " + std::to_string(kNoteMax) + " characters.")
TAVRO_FIXED(ErrBadRange, apperr::Invalid, "bad_range", "The start date must not be after the end date.")
TAVRO_FIXED(ErrRangeTooLong, apperr::Invalid, "bad_range",
            "Pick a start date on or before the end date, at most " + std::to_string(kRangeDaysMax) +
                " days apart.")

TAVRO_FIXED(ErrReasonRequired, apperr::Invalid, "reason_required", "Give a reason for the void.")
TAVRO_FIXED(ErrReasonTooLong, apperr::Invalid, "reason_too_long",
            "The reason can be at most " + std::to_string(kReasonMax) + " characters.")
TAVRO_FIXED(ErrNotFound, apperr::NotFound, "not_found", "That record doesn't exist.")
TAVRO_FIXED(ErrVoidWindow, apperr::Forbidden, "void_window", "Managers can only void today's records.")
TAVRO_FIXED(ErrAlreadyVoided, apperr::Conflict, "already_voided", "This was already voided.")

#undef TAVRO_FIXED

}  // namespace tavro::expenses
