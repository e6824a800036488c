// Quantities: a signed 64-bit count of thousandths of a product's base unit
// (1000 is one piece, kilogram, litre or metre).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavro::qty {

// Quantity text typed by a person to thousandths: white space trimmed, then
// at most 3 decimal places, commas grouping thousands allowed. No sign is
// accepted. Fails with the invalid errors "too_precise" and "invalid_amount".
Result<std::int64_t> ParseMilli(std::string_view text);

// Whole units, then a point and the fraction only when there is one, its
// trailing zeros dropped: 1500 is "1.5", 2000 is "2", -500 is "-0.5".
std::string FormatNumber(std::int64_t milli);

// Fails with "whole_pieces" unless `milli` is a multiple of 1000. It does not
// know the unit: callers apply it to "piece" products only.
Result<void> RequireWhole(std::int64_t milli);

}  // namespace tavro::qty
