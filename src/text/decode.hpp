// Code-point decoding shared by the text rules (not part of the package's
// public face).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavro::text::detail {

inline constexpr char32_t kReplacement = 0xFFFD;

struct CodePoint {
  char32_t value;    // U+FFFD for an ill-formed byte
  std::size_t size;  // bytes taken from the input, at least 1
  bool valid;
};

// The code point starting at s[i], i < s.size(). An ill-formed sequence
// yields one ill-formed byte at a time.
CodePoint DecodeAt(std::string_view s, std::size_t i);

// Appends `c` encoded as UTF-8; `c` must be a scalar value.
void Append(std::string& out, char32_t c);

// Appends the code point as it was written, or U+FFFD when ill-formed.
inline void AppendValid(std::string& out, std::string_view s, std::size_t i, const CodePoint& cp) {
  if (cp.valid) {
    out.append(s.substr(i, cp.size));
  } else {
    Append(out, kReplacement);
  }
}

}  // namespace tavro::text::detail
