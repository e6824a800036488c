/*
 * Turns typed amounts into whole pesewas and back into text, and does the checked arithmetic on
 * them. Parse strips one currency prefix and leaves the digits to decimal::Scan; the three
 * formatters share Render, which works on the unsigned magnitude. Results that do not fit in 64
 * bits come back as an error or an empty optional, not as a wrapped number.
 */
#include "money/money.hpp"

#include "apperr/apperr.hpp"
#include "decimal/decimal.hpp"
#include "text/text.hpp"

namespace tavro::money {
namespace {

TAVRO_FIXED_ERROR(ErrTooPrecise, apperr::Invalid, "too_precise", "Use at most 2 decimal places.")

TAVRO_FIXED_ERROR(ErrInvalidAmount, apperr::Invalid, "invalid_amount", "Enter an amount like 12.50.")

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Letters compare without case; the cedi sign has none.
bool HasPrefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  // Just the text is upper-cased, so `prefix` must already be in capitals. The bytes of the cedi
  // sign are not ASCII letters and compare unchanged.
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (AsciiUpper(s[i]) != prefix[i]) return false;
  return true;
}

// The magnitude as unsigned, so the most negative value has one too.
std::uint64_t Magnitude(std::int64_t v) {
  return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

std::string Render(std::int64_t pesewas, bool commas) {
  const std::uint64_t m = Magnitude(pesewas);
  const std::string cedis = std::to_string(m / 100);
  std::string out;
  out.reserve(cedis.size() + cedis.size() / 3 + 4);
  // The sign comes from the whole amount, since the cedis part of -5 is 0 and would lose it: -5
  // gives "-0.05".
  if (pesewas < 0) out += '-';
  for (std::size_t i = 0; i < cedis.size(); ++i) {
    // A comma goes where a multiple of three digits is left: in "1234567" before the 2 (6 left)
    // and the 5 (3 left).
    if (commas && i > 0 && (cedis.size() - i) % 3 == 0) out += ',';
    out += cedis[i];
  }
  const auto p = static_cast<int>(m % 100);
  out += '.';
  out += static_cast<char>('0' + p / 10);
  out += static_cast<char>('0' + p % 10);
  return out;
}

}  // namespace

TAVRO_FIXED_ERROR(ErrAmountTooLarge, apperr::Invalid, "amount_too_large", "That amount is too large.")

Result<std::int64_t> Add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return Fail(ErrAmountTooLarge());
  return r;
}

Result<std::int64_t> Sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return Fail(ErrAmountTooLarge());
  return r;
}

Result<std::int64_t> Total(std::optional<std::int64_t> read) {
  if (!read) return Fail(ErrAmountTooLarge());
  return *read;
}

Result<std::int64_t> Parse(std::string_view text) {
  // `rest` is a view into this string, which must stay alive until the scan is done.
  const std::string trimmed = text::Trim(text);
  std::string_view rest = trimmed;
  for (std::string_view prefix : {"GH\u20B5", "GHS", "GHC", "\u20B5"}) {
    if (HasPrefix(rest, prefix)) {
      rest.remove_prefix(prefix.size());
      // Stopping at the first match is what makes "GHS GHC 5" invalid.
      break;
    }
  }
  const decimal::Scanned s = decimal::Scan(text::Trim(rest), 2);
  // Tested before `valid`, so that 12.505 gets the message about decimal places.
  if (s.too_precise) return Fail(ErrTooPrecise());
  if (!s.valid) return Fail(ErrInvalidAmount());
  return s.value;
}

std::string FormatPlain(std::int64_t pesewas) { return Render(pesewas, true); }

std::string Format(std::int64_t pesewas) {
  std::string plain = Render(pesewas, true);
  // Render put the minus first; it is dropped there and written before the currency sign.
  if (pesewas < 0) return "-GH\u20B5 " + plain.substr(1);
  return "GH\u20B5 " + plain;
}

std::string Decimal(std::int64_t pesewas) { return Render(pesewas, false); }

std::optional<std::int64_t> MulDivRound(std::int64_t a, std::int64_t b, std::int64_t c) {
  // Widening `a` first makes the multiplication 128-bit, so kMax * 2 / 2 gives kMax instead of
  // overflowing.
  return DivRoundHalfUp(static_cast<decimal::Int128>(a) * b, c);
}

}  // namespace tavro::money
