// Money: a signed 64-bit count of pesewas (1/100 of a cedi). Amounts never
// pass through floating point; this is where text becomes pesewas and back.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "apperr/apperr.hpp"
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

// 400 amount_too_large "That amount is too large.": any figure, entered or
// summed, that does not fit in 64 bits.
const apperr::Error& ErrAmountTooLarge();

// a + b and a - b, or ErrAmountTooLarge when the result does not fit in 64
// bits: running totals are refused rather than held at the range's end.
Result<std::int64_t> Add(std::int64_t a, std::int64_t b);
Result<std::int64_t> Sub(std::int64_t a, std::int64_t b);
// A total read from the database (db::Row::Total), or ErrAmountTooLarge
// when it went past the range.
Result<std::int64_t> Total(std::optional<std::int64_t> read);

// a * b / c rounded half up, with the product formed exactly. Fails when c
// is 0 or negative, or when the result does not fit 64 bits.
std::optional<std::int64_t> MulDivRound(std::int64_t a, std::int64_t b, std::int64_t c);

// The shared rounding division, for callers with a wider numerator.
using decimal::DivRoundHalfUp;

}  // namespace tavro::money
