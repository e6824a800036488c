/*
 * Turns SQLite column values into C++ ones by two routes. Row works on values already copied into
 * its variant and converts between storage classes itself, while RowView asks the live statement
 * and leaves conversion to SQLite. In Row, IsNull and Exact carry the bounds check for the getters
 * built on them, and the others test the index themselves, so a column past the end reads as NULL,
 * 0 or an empty text.
 */
#include "db/row.hpp"

#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tavro::db {
namespace {

std::int64_t textToInt(const std::string& s) {
  // SQLite reads the leading number of a text and ignores the rest.
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over by hand: " +12 kg"
  // reads as 12. A text with no number leaves v at 0.
  if (i < s.size() && s[i] == '+') ++i;
  std::int64_t v = 0;
  std::from_chars(s.data() + i, s.data() + s.size(), v);
  return v;
}

}  // namespace

bool Row::IsNull(std::size_t i) const {
  return i >= values_.size() || std::holds_alternative<std::monostate>(values_[i]);
}

std::int64_t Row::Int(std::size_t i) const {
  if (i >= values_.size()) return 0;
  const Value& v = values_[i];
  if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
  if (const auto* d = std::get_if<double>(&v)) {
    // Held at the range's ends, as SQLite converts; NaN reads as 0.
    constexpr double kTop = 9223372036854775808.0;  // 2^63
    // The ends are tested before the cast, which is undefined for a value out of range. The
    // largest int64 is 2^63 - 1, so 2^63 itself is already too big, hence >=.
    if (*d >= kTop) return std::numeric_limits<std::int64_t>::max();
    if (*d <= -kTop) return std::numeric_limits<std::int64_t>::min();
    if (*d != *d) return 0;
    return static_cast<std::int64_t>(*d);
  }
  if (const auto* s = std::get_if<std::string>(&v)) return textToInt(*s);
  return 0;
}

// NULL and text go the way of Int. A real never does, however small: 1.5 gives the maximum here,
// where Int gives 1.
std::int64_t Row::Saturated(std::size_t i) const {
  if (Exact(i) || i >= values_.size() || !std::holds_alternative<double>(values_[i])) return Int(i);
  return std::get<double>(values_[i]) < 0 ? std::numeric_limits<std::int64_t>::min()
                                          : std::numeric_limits<std::int64_t>::max();
}

// Text is refused too, even "12", since Exact looks at the storage class and not at what the value
// could convert to.
std::optional<std::int64_t> Row::Total(std::size_t i) const {
  if (IsNull(i)) return 0;
  if (!Exact(i)) return std::nullopt;
  return std::get<std::int64_t>(values_[i]);
}

bool Row::Exact(std::size_t i) const {
  return i < values_.size() && std::holds_alternative<std::int64_t>(values_[i]);
}

double Row::Double(std::size_t i) const {
  if (i >= values_.size()) return 0;
  const Value& v = values_[i];
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
  if (const auto* s = std::get_if<std::string>(&v)) return std::strtod(s->c_str(), nullptr);
  return 0;
}

std::string Row::Text(std::size_t i) const {
  if (i >= values_.size()) return {};
  const Value& v = values_[i];
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  if (const auto* d = std::get_if<double>(&v)) {
    char buf[32];
    // Fifteen significant digits print 0.1 as "0.1", without its binary tail. The longest result,
    // with sign and exponent, is 22 characters, so the buffer holds it.
    std::snprintf(buf, sizeof buf, "%.15g", *d);
    return buf;
  }
  return {};
}

std::optional<std::int64_t> Row::OptInt(std::size_t i) const {
  if (IsNull(i)) return std::nullopt;
  return Int(i);
}

std::optional<std::string> Row::OptText(std::size_t i) const {
  if (IsNull(i)) return std::nullopt;
  return Text(i);
}

bool RowView::IsNull(std::size_t i) const {
  return i >= static_cast<std::size_t>(sqlite3_column_count(stmt_)) ||
         sqlite3_column_type(stmt_, static_cast<int>(i)) == SQLITE_NULL;
}

std::int64_t RowView::Int(std::size_t i) const {
  // SQLite converts a text or real column the same way Row does.
  return sqlite3_column_int64(stmt_, static_cast<int>(i));
}

std::string_view RowView::Text(std::size_t i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, static_cast<int>(i)));
  if (!p) return {};
  // The length is asked for after the text, because sqlite3_column_text may convert the value and
  // the count must be of the converted bytes.
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, static_cast<int>(i)))};
}

}  // namespace tavro::db
