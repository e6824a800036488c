// The fixed application errors of staff accounts, sign-in and approvals.
// Each is one shared value; compare with IsErr, never by message.
#pragma once

#include <chrono>

#include "apperr/apperr.hpp"
#include "base/error.hpp"

namespace tavro::users {

const apperr::Error& ErrInvalidName();         // 400 invalid_name
const apperr::Error& ErrInvalidRole();         // 400 invalid_role
const apperr::Error& ErrInvalidPIN();          // 400 invalid_pin
const apperr::Error& ErrNameTaken();           // 409 name_taken
const apperr::Error& ErrUserNotFound();        // 404 user_not_found
const apperr::Error& ErrLastOwner();           // 409 last_owner
const apperr::Error& ErrWrongPIN();            // 401 wrong_pin
const apperr::Error& ErrNoSession();           // 401 no_session
const apperr::Error& ErrForbidden();           // 403 forbidden
const apperr::Error& ErrInvalidPurpose();      // 400 invalid_purpose
const apperr::Error& ErrInvalidScope();        // 400 invalid_scope
const apperr::Error& ErrApproverNotAllowed();  // 403 approver_not_allowed
const apperr::Error& ErrApprovalInvalid();     // 403 approval_invalid

// 429 `locked_out` with the count-down for `remaining` (see lockout.hpp).
apperr::Error LockedOut(std::chrono::nanoseconds remaining);

// True when `err`, at any depth of wrapping, is the fixed error `fixed`.
bool IsErr(const Error& err, const apperr::Error& fixed);

}  // namespace tavro::users
