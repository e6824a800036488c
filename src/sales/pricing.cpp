/*
 * Turns priced lines and a cart discount into totals in whole pesewas, refusing the whole cart at
 * the first bad line. Each line is rounded before it is summed, so the sums match the line amounts
 * exactly. The totals then feed the discount limit check, whose refusal writes the limit as a
 * percentage.
 */
#include "sales/pricing.hpp"

#include <limits>

#include "decimal/div.hpp"
#include "money/money.hpp"
#include "sales/errors.hpp"

namespace tavro::sales {

Result<Totals> ComputeTotals(std::span<const PriceLine> lines, std::int64_t cart_discount_pesewas) {
  Totals t;
  t.line_gross_pesewas.reserve(lines.size());
  t.line_total_pesewas.reserve(lines.size());
  std::int64_t sum_totals = 0;
  for (const PriceLine& l : lines) {
    if (l.qty_milli_in_unit < 0 || l.unit_price_pesewas < 0) return Fail(ErrNegativePrice());
    const auto gross = money::MulDivRound(l.qty_milli_in_unit, l.unit_price_pesewas, 1000);
    if (!gross) return Fail(ErrAmountTooLarge());
    if (l.line_discount_pesewas < 0 || l.line_discount_pesewas > *gross) return Fail(ErrLineDiscount());
    const std::int64_t total = *gross - l.line_discount_pesewas;
    // The gross is the largest of the three sums and bounds the other two.
    if (__builtin_add_overflow(t.subtotal_pesewas, *gross, &t.subtotal_pesewas))
      return Fail(ErrAmountTooLarge());
    t.line_discount_pesewas += l.line_discount_pesewas;
    sum_totals += total;
    t.line_gross_pesewas.push_back(*gross);
    t.line_total_pesewas.push_back(total);
  }
  // With no lines the sum is 0, so a cart discount of 0 is the only one accepted.
  if (cart_discount_pesewas < 0 || cart_discount_pesewas > sum_totals) return Fail(ErrCartDiscount());
  t.cart_discount_pesewas = cart_discount_pesewas;
  t.total_pesewas = sum_totals - cart_discount_pesewas;
  return t;
}

Result<void> CheckDiscountCap(std::optional<std::int64_t> cap_bp, const Totals& totals) {
  if (!cap_bp) return {};
  // Both products fit easily in 128 bits; in 64 they could overflow.
  const decimal::Int128 discount =
      static_cast<decimal::Int128>(totals.line_discount_pesewas) + totals.cart_discount_pesewas;
  // Multiplying across instead of dividing keeps the comparison exact: 125 off 999 at a cap of
  // 1250 gives 1,250,000 against 1,248,750, so it is refused.
  if (discount * 10'000 > static_cast<decimal::Int128>(*cap_bp) * totals.subtotal_pesewas) {
    return Fail(DiscountOverCap(FormatBP(*cap_bp)));
  }
  return {};
}

std::string FormatBP(std::int64_t bp) {
  std::string out = std::to_string(bp / 100);
  const std::int64_t rest = bp % 100;
  if (rest == 0) return out;
  out += '.';
  // The tenths digit is written even when it is 0, so 1205 gives 12.05 and not 12.5.
  out += static_cast<char>('0' + rest / 10);
  if (rest % 10 != 0) out += static_cast<char>('0' + rest % 10);
  return out;
}

}  // namespace tavro::sales
