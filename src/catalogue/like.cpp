/*
 * Turns search text into a LIKE pattern, escaping after the cut so added backslashes don't count
 * towards the limit: 50% gives %50\%%.
 */
#include "catalogue/like.hpp"

#include "catalogue/validate.hpp"
#include "text/text.hpp"

namespace tavro::catalogue {

std::string LikePattern(std::string_view search) {
  const std::string cut = text::Truncate(text::Trim(search), kMaxNameLength);
  std::string out = "%";
  out.reserve(cut.size() + 4);
  for (char c : cut) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

}  // namespace tavro::catalogue
