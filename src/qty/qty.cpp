/*
 * Turns typed quantity text into thousandths and back using integers alone, so no digit is lost to
 * rounding, and checks a count for whole units.
 */
#include "qty/qty.hpp"

#include "apperr/apperr.hpp"
#include "decimal/decimal.hpp"
#include "text/text.hpp"

namespace tavro::qty {
namespace {

TAVRO_FIXED_ERROR(ErrTooPrecise, apperr::Invalid, "too_precise", "Use at most 3 decimal places.")

TAVRO_FIXED_ERROR(ErrInvalidAmount, apperr::Invalid, "invalid_amount", "Enter a quantity like 1.5.")

TAVRO_FIXED_ERROR(ErrWholePieces, apperr::Invalid, "whole_pieces", "Pieces must be whole numbers.")

}  // namespace

Result<std::int64_t> ParseMilli(std::string_view text) {
  const decimal::Scanned s = decimal::Scan(text::Trim(text), 3);
  // Checked first, so the specific message wins whenever the scanner reports excess decimals.
  if (s.too_precise) return Fail(ErrTooPrecise());
  if (!s.valid) return Fail(ErrInvalidAmount());
  return s.value;
}

std::string FormatNumber(std::int64_t milli) {
  // Unsigned, so the most negative value has a magnitude too.
  const std::uint64_t m =
      milli < 0 ? 0 - static_cast<std::uint64_t>(milli) : static_cast<std::uint64_t>(milli);
  std::string out = milli < 0 ? "-" : "";
  out += std::to_string(m / 1000);
  if (unsigned frac = static_cast<unsigned>(m % 1000); frac != 0) {
    char digits[4] = {static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                      static_cast<char>('0' + frac % 10), '\0'};
    // The fraction is not zero here, so the loop meets a nonzero digit before n reaches 0: 1500
    // gives "500", n falls to 1, and the result is "1.5".
    std::size_t n = 3;
    while (digits[n - 1] == '0') --n;
    out += '.';
    out.append(digits, n);
  }
  return out;
}

Result<void> RequireWhole(std::int64_t milli) {
  // In C++ a negative count leaves a negative remainder (-1500 gives -500), so the test is against
  // zero, not for a positive value.
  if (milli % 1000 != 0) return Fail(ErrWholePieces());
  return {};
}

}  // namespace tavro::qty
