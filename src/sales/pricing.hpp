// Pricing: what a cart costs, worked out on the server from stored prices.
// Pure functions, no database; sale creation calls them inside its
// transaction with the prices it has just read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tavro::sales {

// What pricing needs of one line.
struct PriceLine {
  std::int64_t qty_milli_in_unit = 0;  // thousandths of the sell unit
  std::int64_t unit_price_pesewas = 0;
  std::int64_t line_discount_pesewas = 0;
};

struct Totals {
  std::vector<std::int64_t> line_gross_pesewas;  // one per line
  std::vector<std::int64_t> line_total_pesewas;  // one per line: gross less line discount
  std::int64_t subtotal_pesewas = 0;             // sum of the gross amounts
  std::int64_t line_discount_pesewas = 0;        // sum of the line discounts
  std::int64_t cart_discount_pesewas = 0;
  std::int64_t total_pesewas = 0;
};

// Line by line: gross = quantity x price / 1000 rounded half up; a line
// discount within its gross; then the cart discount within the sum of the
// line totals. Refusals: invalid_amount (a negative quantity or price),
// amount_too_large, invalid_discount (line, then cart).
Result<Totals> ComputeTotals(std::span<const PriceLine> lines, std::int64_t cart_discount_pesewas);

// The role's limit on line plus cart discounts, in basis points of the
// subtotal (10,000 is 100%); none allows everything. A discount exactly at
// the limit passes; above it is 403 discount_over_cap naming the limit.
Result<void> CheckDiscountCap(std::optional<std::int64_t> cap_bp, const Totals& totals);

// Basis points as a percentage: 2000 is "20", 1250 "12.5", 1205 "12.05",
// 5 "0.05".
std::string FormatBP(std::int64_t bp);

}  // namespace tavro::sales
