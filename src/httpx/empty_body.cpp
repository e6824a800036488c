/*
 * Accepts a request body only when it carries no field, testing for white space before calling the
 * JSON decoder, which refuses an empty body.
 */
#include "httpx/empty_body.hpp"

#include "httpx/decode.hpp"
#include "httpx/json.hpp"

namespace tavro::httpx {

Result<void> ReadEmptyBody(const Request& r) {
  const std::string_view raw = TRY(ReadBody(r));
  if (raw.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
  const auto v = TRY(DecodeBytes<nlohmann::ordered_json>(raw));
  if (v.is_null() || (v.is_object() && v.empty())) return {};
  return Fail(tavro::Error(ErrBadJSON()));
}

}  // namespace tavro::httpx
