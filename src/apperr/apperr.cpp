/*
 * Builds application errors, maps their kind to an HTTP status and carries them through the
 * general tavro::Error. One constructor per kind feeds newErr, which leaves the details empty
 * until WithDetails fills them on a copy. The conversion operator packs an error into a
 * tavro::Error, and As takes it out again.
 */
#include "apperr/apperr.hpp"

#include <nlohmann/json.hpp>

namespace tavro::apperr {

int StatusOf(Kind kind) {
  switch (kind) {
    case Kind::Invalid:
      return 400;
    case Kind::Unauthorized:
      return 401;
    case Kind::Forbidden:
      return 403;
    case Kind::NotFound:
      return 404;
    case Kind::Conflict:
      return 409;
    case Kind::TooManyAttempts:
      return 429;
    case Kind::MethodNotAllowed:
      return 405;
    case Kind::Unavailable:
      return 503;
    case Kind::StorageFull:
      return 507;
    // The zero kind and numbers past the table end here, and so would a new kind added without its
    // own case.
    default:
      return 500;
  }
}

// Copies of the result share one immutable JSON value through the pointer.
Error Error::WithDetails(nlohmann::ordered_json d) const {
  Error copy = *this;
  copy.details = std::make_shared<const nlohmann::ordered_json>(std::move(d));
  return copy;
}

// The error is copied to the heap, so a fixed or a temporary one can be wrapped alike.
Error::operator tavro::Error() const {
  return tavro::Error::FromApp(std::make_shared<const Error>(*this), Text());
}

namespace {
Error newErr(Kind kind, std::string code, std::string message) {
  return Error{kind, std::move(code), std::move(message), nullptr};
}
}  // namespace

Error Invalid(std::string c, std::string m) { return newErr(Kind::Invalid, std::move(c), std::move(m)); }
Error Forbidden(std::string c, std::string m) { return newErr(Kind::Forbidden, std::move(c), std::move(m)); }
Error NotFound(std::string c, std::string m) { return newErr(Kind::NotFound, std::move(c), std::move(m)); }
Error Conflict(std::string c, std::string m) { return newErr(Kind::Conflict, std::move(c), std::move(m)); }
Error TooMany(std::string c, std::string m) {
  return newErr(Kind::TooManyAttempts, std::move(c), std::move(m));
}
Error MethodNotAllowed(std::string c, std::string m) {
  return newErr(Kind::MethodNotAllowed, std::move(c), std::move(m));
}
Error Unavailable(std::string c, std::string m) {
  return newErr(Kind::Unavailable, std::move(c), std::move(m));
}
Error StorageFull(std::string c, std::string m) {
  return newErr(Kind::StorageFull, std::move(c), std::move(m));
}
Error Unauthorized(std::string c, std::string m) {
  return newErr(Kind::Unauthorized, std::move(c), std::move(m));
}

// Gives a copy, so the result stays usable after `err` is gone.
std::optional<Error> As(const tavro::Error& err) {
  if (const Error* a = err.App()) return *a;
  return std::nullopt;
}

}  // namespace tavro::apperr
