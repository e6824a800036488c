#include "text/text.hpp"

namespace tavro::text {

bool HasControl(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are the two bytes C2 80 to C2 9F. Neither byte can be
    // the middle of another sequence's encoding of a C0 or C1 code point, so
    // a byte scan is exact even on ill-formed input.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool HasControlBesidesSpace(std::string_view s) { return HasControl(CollapseSpace(s)); }

}  // namespace tavro::text
