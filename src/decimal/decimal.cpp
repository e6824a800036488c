/*
 * Turns decimal text into a scaled 64-bit integer. Scan splits the text at its first point and
 * checks the shape of both parts, then judges fraction digits beyond the allowed places, and last
 * adds up the digits with an overflow check. That order decides which failure is reported: bad
 * shape before too_precise, too_precise before a value that is too large.
 */
#include "decimal/decimal.hpp"

#include <limits>

namespace tavro::decimal {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s) {
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// Plain digits, or comma-separated groups: 1 to 3 digits, then threes.
bool ValidWhole(std::string_view s) {
  if (s.empty()) return false;
  const std::size_t comma = s.find(',');
  if (comma == std::string_view::npos) return AllDigits(s);
  if (comma == 0 || comma > 3 || !AllDigits(s.substr(0, comma))) return false;
  // i stands on a comma in each round, then skips it and three digits. In "1,2345" the second
  // round finds '5' where a comma must be and fails.
  for (std::size_t i = comma; i < s.size(); i += 4) {
    if (s[i] != ',' || s.size() - i < 4 || !AllDigits(s.substr(i + 1, 3))) return false;
  }
  return true;
}

}  // namespace

Scanned Scan(std::string_view text, int places) {
  if (places < 0) return {};
  std::string_view whole = text, fraction;
  const std::size_t point = text.find('.');
  if (point != std::string_view::npos) {
    whole = text.substr(0, point);
    fraction = text.substr(point + 1);
    if (fraction.empty() || !AllDigits(fraction)) return {};
    if (!whole.empty() && !ValidWhole(whole)) return {};
  } else if (!ValidWhole(whole)) {
    return {};
  }

  const auto want = static_cast<std::size_t>(places);
  if (fraction.size() > want) {
    for (char c : fraction.substr(want))
      if (c != '0') return {.value = 0, .valid = true, .too_precise = true};
    fraction = fraction.substr(0, want);
  }

  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t v = 0;
  const auto add = [&v](char c) {
    const int d = c - '0';
    // Tests v * 10 + d <= kMax without computing it. kMax ends in 7, so when v is kMax / 10 a 7
    // still fits and an 8 does not.
    if ((kMax - d) / 10 < v) return false;
    v = v * 10 + d;
    return true;
  };
  for (char c : whole)
    if (c != ',' && !add(c)) return {};
  for (char c : fraction)
    if (!add(c)) return {};
  // Pads a short fraction to the full scale: "12" with two places becomes 1200.
  for (std::size_t i = fraction.size(); i < want; ++i)
    if (!add('0')) return {};
  return {.value = v, .valid = true, .too_precise = false};
}

}  // namespace tavro::decimal
