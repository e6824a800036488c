/*
 * Tells white space from text and trims or squeezes it, one decoded code point at a time. An
 * ill-formed byte decodes as U+FFFD, which is not white space, so it counts as text.
 */
#include "text/decode.hpp"
#include "text/text.hpp"

namespace tavro::text {

bool IsSpace(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string Trim(std::string_view s) {
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const detail::CodePoint cp = detail::DecodeAt(s, i);
    if (!IsSpace(cp.value)) {
      if (begin == s.size()) begin = i;
      end = i + cp.size;
    }
    i += cp.size;
  }
  // With no text found, begin is still s.size() and end still 0.
  if (begin >= end) return {};
  return ToValidUTF8(s.substr(begin, end - begin));
}

std::string CollapseSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool gap = false;
  for (std::size_t i = 0; i < s.size();) {
    const detail::CodePoint cp = detail::DecodeAt(s, i);
    if (IsSpace(cp.value)) {
      gap = true;
    } else {
      // A gap is written only once text follows it, so "  a  b " gives "a b".
      if (gap && !out.empty()) out += ' ';
      gap = false;
      detail::AppendValid(out, s, i, cp);
    }
    i += cp.size;
  }
  return out;
}

}  // namespace tavro::text
