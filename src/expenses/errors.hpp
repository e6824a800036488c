// The application errors of expenses, drawings and their categories. The
// web screen shows their messages word for word, so they do not change.
#pragma once

#include "apperr/apperr.hpp"

namespace tavro::expenses {

const apperr::Error& ErrOwnerOnly();          // 403 forbidden "Only the owner can do that."
const apperr::Error& ErrExpensesForbidden();  // 403 forbidden (expenses by a cashier)

const apperr::Error& ErrInvalidName();       // 400 invalid_name
const apperr::Error& ErrDuplicateName();     // 409 duplicate_name
const apperr::Error& ErrCategoryNotFound();  // 404 category_not_found
const apperr::Error& ErrCategoryInactive();  // 400 category_inactive

const apperr::Error& ErrInvalidMethod();   // 400 invalid_method
const apperr::Error& ErrInvalidAmount();   // 400 invalid_amount
const apperr::Error& ErrInvalidMomoRef();  // 400 invalid_momo_ref
const apperr::Error& ErrNoteTooLong();     // 400 note_too_long
const apperr::Error& ErrBadRange();        // 400 bad_range (start after end)
const apperr::Error& ErrRangeTooLong();    // 400 bad_range (more than 366 days)

const apperr::Error& ErrReasonTooLong();  // 400 reason_too_long
const apperr::Error& ErrNotFound();       // 404 not_found
const apperr::Error& ErrVoidWindow();     // 403 void_window
const apperr::Error& ErrAlreadyVoided();  // 409 already_voided

}  // namespace tavro::expenses
