// Decimal text to scaled integers: the one parser under money and
// quantities, so both refuse exactly the same texts.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavro::decimal {

struct Scanned {
  // The number times ten to the power of the places; 0 unless a success.
  std::int64_t value = 0;
  bool valid = false;
  // Well-formed, but with a non-zero digit beyond the allowed places.
  bool too_precise = false;
};

// Reads `text` as an unsigned decimal with at most `places` significant
// fraction digits (trailing zeros beyond them are dropped). The whole part
// is plain digits or digits grouped by commas in threes ("1,234,567"); it
// may be empty before a point (".5"). No sign, no blanks: the text is not
// trimmed here. A value beyond the signed 64-bit range is invalid.
Scanned Scan(std::string_view text, int places);

}  // namespace tavro::decimal
