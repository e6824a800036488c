#include "users/errors.hpp"

#include <chrono>
#include <string>

namespace tavro::users {

const apperr::Error& ErrInvalidName() {
  static const apperr::Error e = apperr::Invalid("invalid_name", "Name must be 1 to 40 characters.");
  return e;
}
const apperr::Error& ErrInvalidRole() {
  static const apperr::Error e = apperr::Invalid("invalid_role", "Role must be owner, manager or cashier.");
  return e;
}
const apperr::Error& ErrInvalidPIN() {
  static const apperr::Error e = apperr::Invalid("invalid_pin", "PIN must be 4 to 6 digits.");
  return e;
}
const apperr::Error& ErrNameTaken() {
  static const apperr::Error e = apperr::Conflict("name_taken", "Another active user already has that name.");
  return e;
}
const apperr::Error& ErrUserNotFound() {
  static const apperr::Error e = apperr::NotFound("user_not_found", "That user doesn't exist.");
  return e;
}
const apperr::Error& ErrLastOwner() {
  static const apperr::Error e = apperr::Conflict("last_owner", "You can't deactivate the only owner.");
  return e;
}
const apperr::Error& ErrWrongPIN() {
  static const apperr::Error e = apperr::Unauthorized("wrong_pin", "Wrong PIN.");
  return e;
}
const apperr::Error& ErrNoSession() {
  static const apperr::Error e = apperr::Unauthorized("no_session", "Please log in.");
  return e;
}
const apperr::Error& ErrForbidden() {
  static const apperr::Error e = apperr::Forbidden("forbidden", "You don't have permission to do that.");
  return e;
}
const apperr::Error& ErrInvalidPurpose() {
  static const apperr::Error e = apperr::Invalid("invalid_purpose", "Unknown approval purpose.");
  return e;
}
const apperr::Error& ErrInvalidScope() {
  static const apperr::Error e =
      apperr::Invalid("invalid_scope", "Approval scope must be 1 to 64 characters.");
  return e;
}
const apperr::Error& ErrApproverNotAllowed() {
  static const apperr::Error e =
      apperr::Forbidden("approver_not_allowed", "Only a manager or the owner can approve this.");
  return e;
}
const apperr::Error& ErrApprovalInvalid() {
  static const apperr::Error e =
      apperr::Forbidden("approval_invalid", "That approval has expired or was already used. Ask again.");
  return e;
}

apperr::Error LockedOut(std::chrono::nanoseconds remaining) {
  // Whole seconds, rounded up, so the screen never promises a second too
  // early.
  const auto ns = remaining.count();
  const long long n = ns <= 0 ? 1 : (ns + 999'999'999) / 1'000'000'000;
  std::string msg = n == 1 ? std::string("Too many wrong PINs. Try again in 1 second.")
                           : "Too many wrong PINs. Try again in " + std::to_string(n) + " seconds.";
  return apperr::TooMany("locked_out", std::move(msg));
}

bool IsErr(const Error& err, const apperr::Error& fixed) {
  const apperr::Error* a = err.App();
  return a != nullptr && a->kind == fixed.kind && a->code == fixed.code;
}

}  // namespace tavro::users
