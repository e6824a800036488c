// Application errors: the failures a user sees. The kind alone decides the
// HTTP status; the code is machine-readable snake_case, the message one full
// sentence. A fixed error is declared one way, TAVRO_FIXED_ERROR below, and
// never modified (WithDetails returns a copy); a code that several areas
// answer in the same words is declared once, by the package it belongs to,
// and the others use that one.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace tavro::apperr {

// What kind of failure an error is; the zero value is none of them.
enum class Kind : unsigned char {
  Invalid = 1,           // 400
  Unauthorized = 2,      // 401
  Forbidden = 3,         // 403
  NotFound = 4,          // 404
  Conflict = 5,          // 409
  TooManyAttempts = 6,   // 429
  MethodNotAllowed = 7,  // 405
  Unavailable = 8,       // 503
  StorageFull = 9,       // 507: this computer's disk is full
};

// The HTTP status of a kind; 500 for any kind outside the table.
int StatusOf(Kind kind);

struct Error {
  Kind kind{};
  std::string code;
  std::string message;
  // Extra data for the client, sent as `details` only when present.
  std::shared_ptr<const nlohmann::ordered_json> details;

  // "code: message".
  std::string Text() const { return code + ": " + message; }
  // A copy with details set; the original is not changed.
  Error WithDetails(nlohmann::ordered_json details) const;

  // So `return Fail(apperr::NotFound(...))` works for any Result.
  operator tavro::Error() const;  // NOLINT: implicit on purpose
};

Error Invalid(std::string code, std::string message);
Error Forbidden(std::string code, std::string message);
Error NotFound(std::string code, std::string message);
Error Conflict(std::string code, std::string message);
Error TooMany(std::string code, std::string message);
Error MethodNotAllowed(std::string code, std::string message);
Error Unavailable(std::string code, std::string message);
Error StorageFull(std::string code, std::string message);
// Kind 2 has no constructor of its own in the API, but fixed values need one.
Error Unauthorized(std::string code, std::string message);

// The application error anywhere in `err`'s chain, or none.
std::optional<Error> As(const tavro::Error& err);

}  // namespace tavro::apperr

// Defines `const apperr::Error& fn()`, an error made once, on first use, so
// that every caller shares the one value:
//
//   TAVRO_FIXED_ERROR(ErrThingNotFound, apperr::NotFound, "thing_not_found", "That thing doesn't exist.")
#define TAVRO_FIXED_ERROR(fn, make, code, message)                 \
  const ::tavro::apperr::Error& fn() {                             \
    static const ::tavro::apperr::Error err = make(code, message); \
    return err;                                                    \
  }
