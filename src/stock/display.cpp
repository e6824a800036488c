/*
 * Turns quantities in thousandths of a base unit into text. Display filters and sorts the sell
 * units, takes as many of each as fit, largest first, and hands the remainder to BaseQty. Base
 * units and sell units follow separate plural rules: pluralTakesS for the former, pluralise for
 * the latter.
 */
#include "stock/display.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

#include "qty/qty.hpp"
#include "text/text.hpp"

namespace tavro::stock {

namespace {

bool pluralTakesS(std::string_view base_unit) { return base_unit == "piece" || base_unit == "litre"; }

// True when every code point is a letter of some script; a blank, digit,
// hyphen, dot or an ill-formed byte is not.
bool allLetters(std::string_view s) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    // An ill-formed sequence gives a negative length; stopping here also keeps the loop from
    // running on without progress.
    if (n <= 0) return false;
    switch (utf8proc_category(c)) {
      case UTF8PROC_CATEGORY_LU:
      case UTF8PROC_CATEGORY_LL:
      case UTF8PROC_CATEGORY_LT:
      case UTF8PROC_CATEGORY_LM:
      case UTF8PROC_CATEGORY_LO:
        break;
      default:
        return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

bool endsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// Tests the endings on a lower-case copy but appends to the name as written, so "Glass" becomes
// "Glasses". Names of one or two characters, such as "dz", and names like "pack 6" or "half-kg"
// stay unchanged.
std::string pluralise(const std::string& name, std::int64_t count) {
  if (count == 1) return name;
  if (text::Length(name) <= 2) return name;
  const std::string lower = text::Lower(name);
  if (lower == "m" || lower == "kg" || lower == "litre") return name;
  if (!allLetters(name)) return name;
  for (std::string_view end : {"s", "x", "z", "ch", "sh"}) {
    if (endsWith(lower, end)) return name + "es";
  }
  return name + "s";
}

// "Pieces" on a piece product is the base unit under another spelling.
bool isBaseWord(std::string_view name, std::string_view base_unit) {
  // Only the name is lowered, so base_unit must already be in lower case to match.
  const std::string w = text::Lower(text::Trim(name));
  return w == base_unit || (w.size() == base_unit.size() + 1 && w.starts_with(base_unit) && w.back() == 's');
}

}  // namespace

std::string BaseQty(std::int64_t milli, std::string_view base_unit) {
  std::string out = qty::FormatNumber(milli);
  out += ' ';
  out += base_unit;
  if (pluralTakesS(base_unit) && milli != 1000) out += 's';
  return out;
}

std::string Display(std::int64_t milli, std::string_view base_unit, std::span<const UnitFactor> units) {
  if (milli < 0) {
    // The number keeps its own minus sign, which spares negating the most
    // negative value; the plural follows the magnitude.
    std::string out = qty::FormatNumber(milli);
    out += ' ';
    out += base_unit;
    // Compares with -1000 so that minus one reads "-1 piece".
    if (pluralTakesS(base_unit) && milli != -1000) out += 's';
    return out;
  }

  // Points into the caller's units, which must stay in place until the text is built.
  std::vector<const UnitFactor*> kept;
  bool any_base_word = false;
  for (const UnitFactor& u : units) {
    // Also keeps a zero factor away from the division below.
    if (u.factor_milli <= 0) continue;
    if (isBaseWord(u.name, base_unit)) {
      any_base_word = true;
      continue;
    }
    kept.push_back(&u);
  }
  // The tie on name makes the result independent of input order: of "case" and "box" at the same
  // size, "box" comes first and is the one unique keeps.
  std::sort(kept.begin(), kept.end(), [](const UnitFactor* a, const UnitFactor* b) {
    if (a->factor_milli != b->factor_milli) return a->factor_milli > b->factor_milli;
    return a->name < b->name;
  });
  kept.erase(std::unique(
                 kept.begin(), kept.end(),
                 [](const UnitFactor* a, const UnitFactor* b) { return a->factor_milli == b->factor_milli; }),
             kept.end());

  if (milli == 0) {
    // Zero is shown in the base unit when the list names it or offers nothing else, otherwise in
    // the smallest unit kept.
    if (kept.empty() || any_base_word) return BaseQty(0, base_unit);
    return "0 " + pluralise(kept.back()->name, 0);
  }

  std::string out;
  auto add = [&out](const std::string& part) {
    if (!out.empty()) out += " + ";
    out += part;
  };
  std::int64_t left = milli;
  // For 2750 with bag 1000 and half-kg 500: 2 bags leave 750, 1 half-kg leaves 250, and BaseQty
  // adds "0.25 kg".
  for (const UnitFactor* u : kept) {
    const std::int64_t count = left / u->factor_milli;
    if (count > 0) {
      add(std::to_string(count) + " " + pluralise(u->name, count));
      left %= u->factor_milli;
    }
  }
  if (left > 0) add(BaseQty(left, base_unit));
  return out;
}

}  // namespace tavro::stock
