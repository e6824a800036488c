/*
 * Formats an instant, then cuts trailing zeros from the fraction: .120000Z becomes .12Z, and
 * .000000Z becomes a plain Z.
 */
#include "catalogue/jsontime.hpp"

#include "db/time.hpp"

namespace tavro::catalogue {

std::string JSONTime(Instant t) {
  std::string s = db::FormatTime(t);  // ...SS.ffffffZ
  const std::size_t dot = s.rfind('.');
  if (dot == std::string::npos) return s;
  std::size_t end = s.size() - 1;  // the Z
  while (end > dot + 1 && s[end - 1] == '0') --end;
  if (end == dot + 1) end = dot;
  return s.substr(0, end) + "Z";
}

}  // namespace tavro::catalogue
