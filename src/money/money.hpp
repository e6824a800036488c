// Money: a signed 64-bit count of pesewas (1/100 of a cedi). Amounts never
// pass through floating point; this is where text becomes pesewas and back.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "decimal/div.hpp"

namespace tavro::money {

// Amount text typed by a person to pesewas: white space trimmed, one
// optional currency prefix ("GH₵", "GHS", "GHC" or "₵", any letter case)
// removed, then at most 2 decimal places. No sign is accepted. Fails with
// the invalid errors "too_precise" and "invalid_amount".
Result<std::int64_t> Parse(std::string_view text);

// "1,234.56"; "-1,234.56" when negative.
std::string FormatPlain(std::int64_t pesewas);

// "GH₵ 1,234.56"; "-GH₵ 1,234.56" when negative. Every message and receipt
// that shows money uses it.
std::string Format(std::int64_t pesewas);

// "1234.56", "-0.05": FormatPlain without the commas, for CSV files.
std::string Decimal(std::int64_t pesewas);

// False at the ends of the 64-bit range, where a total read past the range
// is held (db::Row::Saturated): no stored balance or total may reach them.
constexpr bool InRange(std::int64_t pesewas) {
  return pesewas > std::numeric_limits<std::int64_t>::min() &&
         pesewas < std::numeric_limits<std::int64_t>::max();
}

// a + b and a - b held at the ends of the range: running totals of reads,
// which must answer even over figures stored past the range.
constexpr std::int64_t AddHeld(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}
constexpr std::int64_t SubHeld(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// a * b / c rounded half up, with the product formed exactly. Fails when c
// is 0 or negative, or when the result does not fit 64 bits.
std::optional<std::int64_t> MulDivRound(std::int64_t a, std::int64_t b, std::int64_t c);

// The shared rounding division, for callers with a wider numerator.
using decimal::DivRoundHalfUp;

}  // namespace tavro::money
