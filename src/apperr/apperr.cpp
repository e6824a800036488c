#include "apperr/apperr.hpp"

#include <nlohmann/json.hpp>

namespace tavro::apperr {

int StatusOf(int kind) {
  switch (kind) {
    case KindInvalid:
      return 400;
    case KindUnauthorized:
      return 401;
    case KindForbidden:
      return 403;
    case KindNotFound:
      return 404;
    case KindConflict:
      return 409;
    case KindTooManyAttempts:
      return 429;
    case KindMethodNotAllowed:
      return 405;
    case KindUnavailable:
      return 503;
    case KindStorageFull:
      return 507;
    default:
      return 500;
  }
}

Error Error::WithDetails(nlohmann::ordered_json d) const {
  Error copy = *this;
  copy.details = std::make_shared<const nlohmann::ordered_json>(std::move(d));
  return copy;
}

Error::operator tavro::Error() const {
  return tavro::Error::FromApp(std::make_shared<const Error>(*this), Text());
}

namespace {
Error newErr(int kind, std::string code, std::string message) {
  return Error{kind, std::move(code), std::move(message), nullptr};
}
}  // namespace

Error Invalid(std::string c, std::string m) { return newErr(KindInvalid, std::move(c), std::move(m)); }
Error Forbidden(std::string c, std::string m) { return newErr(KindForbidden, std::move(c), std::move(m)); }
Error NotFound(std::string c, std::string m) { return newErr(KindNotFound, std::move(c), std::move(m)); }
Error Conflict(std::string c, std::string m) { return newErr(KindConflict, std::move(c), std::move(m)); }
Error TooMany(std::string c, std::string m) {
  return newErr(KindTooManyAttempts, std::move(c), std::move(m));
}
Error MethodNotAllowed(std::string c, std::string m) {
  return newErr(KindMethodNotAllowed, std::move(c), std::move(m));
}
Error Unavailable(std::string c, std::string m) {
  return newErr(KindUnavailable, std::move(c), std::move(m));
}
Error StorageFull(std::string c, std::string m) {
  return newErr(KindStorageFull, std::move(c), std::move(m));
}
Error Unauthorized(std::string c, std::string m) {
  return newErr(KindUnauthorized, std::move(c), std::move(m));
}

std::optional<Error> As(const tavro::Error& err) {
  if (const Error* a = err.App()) return *a;
  return std::nullopt;
}

}  // namespace tavro::apperr
