#include <utf8proc.h>

#include "text/decode.hpp"
#include "text/text.hpp"

namespace tavro::text {

std::string Lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const detail::CodePoint cp = detail::DecodeAt(s, i);
    if (cp.value < 0x80) {
      const char c = s[i];
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (!cp.valid) {
      detail::Append(out, detail::kReplacement);
    } else if (cp.value == 0x130) {
      // The one letter whose full lower case is longer than its simple one
      // (which would be a plain "i"): keeping the dot keeps "İ" apart from "I".
      out += "i\u0307";
    } else {
      detail::Append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp.value))));
    }
    i += cp.size;
  }
  return out;
}

}  // namespace tavro::text
