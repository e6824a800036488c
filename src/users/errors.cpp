/*
 * Gives each fixed failure its kind, code and message, builds the lock-out error and recognises a
 * fixed error inside a wrapped one. Callers match on kind and code, so a message can be reworded
 * without breaking them. The lock-out error is built on each call because its message depends on
 * the time left.
 */
#include "users/errors.hpp"

#include <chrono>
#include <string>

namespace tavro::users {

// The limits in these messages are plain text and don't follow the checks: the 64 for a scope, for
// example, must be kept equal to kScopeMax.
TAVRO_FIXED_ERROR(ErrInvalidName, apperr::Invalid, "invalid_name", "Name must be 1 to 40 characters.")
TAVRO_FIXED_ERROR(ErrInvalidRole, apperr::Invalid, "invalid_role", "Role must be owner, manager or cashier.")
TAVRO_FIXED_ERROR(ErrInvalidPIN, apperr::Invalid, "invalid_pin", "PIN must be 4 to 6 digits.")
TAVRO_FIXED_ERROR(ErrNameTaken, apperr::Conflict, "name_taken", "Another active user already has that name.")
TAVRO_FIXED_ERROR(ErrUserNotFound, apperr::NotFound, "user_not_found", "That user doesn't exist.")
TAVRO_FIXED_ERROR(ErrLastOwner, apperr::Conflict, "last_owner", "You can't deactivate the only owner.")
TAVRO_FIXED_ERROR(ErrWrongPIN, apperr::Unauthorized, "wrong_pin", "Wrong PIN.")
TAVRO_FIXED_ERROR(ErrNoSession, apperr::Unauthorized, "no_session", "Please log in.")
TAVRO_FIXED_ERROR(ErrForbidden, apperr::Forbidden, "forbidden", "You don't have permission to do that.")
TAVRO_FIXED_ERROR(ErrInvalidPurpose, apperr::Invalid, "invalid_purpose", "Unknown approval purpose.")
TAVRO_FIXED_ERROR(ErrInvalidScope, apperr::Invalid, "invalid_scope",
                  "Approval scope must be 1 to 64 characters.")
TAVRO_FIXED_ERROR(ErrApproverNotAllowed, apperr::Forbidden, "approver_not_allowed",
                  "Only a manager or the owner can approve this.")
TAVRO_FIXED_ERROR(ErrApprovalInvalid, apperr::Forbidden, "approval_invalid",
                  "That approval has expired or was already used. Ask again.")

apperr::Error LockedOut(std::chrono::nanoseconds remaining) {
  // Whole seconds, rounded up, so the screen never promises a second too
  // early.
  const auto ns = remaining.count();
  // 1 ns gives 1, exactly 2 s gives 2 and 2 s plus 1 ns gives 3. Zero or a negative rest becomes
  // 1, so the message never says 0 seconds.
  const long long n = ns <= 0 ? 1 : (ns + 999'999'999) / 1'000'000'000;
  std::string msg = n == 1 ? std::string("Too many wrong PINs. Try again in 1 second.")
                           : "Too many wrong PINs. Try again in " + std::to_string(n) + " seconds.";
  return apperr::TooMany("locked_out", std::move(msg));
}

bool IsErr(const Error& err, const apperr::Error& fixed) {
  // Null when `err` holds no application error; such an error matches nothing.
  const apperr::Error* a = err.App();
  return a != nullptr && a->kind == fixed.kind && a->code == fixed.code;
}

}  // namespace tavro::users
