// Text rules shared by every area. Strings are UTF-8 std::string.
#pragma once

#include <string>
#include <string_view>

namespace tavro::text {

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool ValidUTF8(std::string_view s);

// `s` with every ill-formed byte sequence replaced by U+FFFD, so outside
// text can always be written out as JSON.
std::string ToValidUTF8(std::string_view s);

}  // namespace tavro::text
