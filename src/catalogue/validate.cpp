/*
 * Normalises catalogue text and checks requests without touching the database. Checks collect
 * FieldError values, each with a path, code and message, so one pass can report several faults.
 * ValidateNewProduct goes from product to variants to units, extending the path at each level, as
 * in variants[0].units[1].name. Duplicate checks here compare names within one request only;
 * clashes with stored rows are left to the writes. The checks don't alter the request, so whoever
 * stores a value must normalise it as well.
 */
#include "catalogue/validate.hpp"

#include <algorithm>
#include <unordered_set>

#include "text/text.hpp"

namespace tavro::catalogue {

namespace {

// Indexes count from zero: "variants" and 2 give "variants[2]".
std::string Indexed(std::string_view prefix, std::size_t i) {
  std::string s(prefix);
  s += '[';
  s += std::to_string(i);
  s += ']';
  return s;
}

// Adds no separator, so `field` brings its own dot, as in ".name".
std::string Join(std::string_view prefix, std::string_view field) {
  std::string s(prefix);
  s += field;
  return s;
}

void Append(std::vector<FieldError>& out, std::vector<FieldError> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Expects a name that is already normalised, since extra spaces would count towards the length.
// Empty fails, and exactly kMaxNameLength passes.
bool NameLengthOK(std::string_view name) {
  const std::size_t n = text::Length(name);
  return n >= 1 && n <= kMaxNameLength && !text::HasControl(name);
}

// An absent or blank SKU passes, because it normalises to nothing before its length is looked at.
// A reorder level may be zero.
void SKUAndReorderErrors(std::vector<FieldError>& out, std::string_view prefix,
                         const std::optional<std::string>& sku, std::int64_t reorder_level_milli) {
  if (auto s = NormaliseSKU(sku); s && (text::Length(*s) > kMaxSKULength || text::HasControl(*s))) {
    out.push_back({Join(prefix, ".sku"), "invalid_sku",
                   "SKU must be at most " + std::to_string(kMaxSKULength) + " characters."});
  }
  if (reorder_level_milli < 0 || reorder_level_milli > kMaxReorderLevelMilli) {
    out.push_back(
        {Join(prefix, ".reorder_level_milli"), "invalid_reorder_level", "Reorder level is out of range."});
  }
}

}  // namespace

std::string NormaliseName(std::string_view s) { return text::CollapseSpace(s); }

// Drops blanks and repeats that differ only in case, keeping the first spelling and the order:
// "Rice", "", "rice", "Beans" gives "Rice", "Beans".
std::vector<std::string> NormaliseAliases(std::span<const std::string> aliases) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& a : aliases) {
    std::string n = NormaliseName(a);
    if (n.empty()) continue;
    if (!seen.insert(text::Lower(n)).second) continue;
    out.push_back(std::move(n));
  }
  return out;
}

// Blank and absent become the same nullopt, so callers have one "no SKU" case. Letter case is
// kept.
std::optional<std::string> NormaliseSKU(const std::optional<std::string>& sku) {
  if (!sku) return std::nullopt;
  std::string t = text::Trim(*sku);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<FieldError> NameError(std::string_view path, std::string_view label, std::string_view name) {
  if (NameLengthOK(name)) return std::nullopt;
  return FieldError{std::string(path), "invalid_name",
                    std::string(label) + " must be 1 to " + std::to_string(kMaxNameLength) + " characters."};
}

// Indexes refer to the list passed in. ValidateNewProduct passes the normalised one, so both the
// indexes and the count limit apply after blanks and repeats are gone.
std::vector<FieldError> AliasErrors(std::span<const std::string> aliases) {
  std::vector<FieldError> out;
  for (std::size_t i = 0; i < aliases.size(); ++i) {
    if (text::Length(aliases[i]) > kMaxAliasLength || text::HasControl(aliases[i])) {
      out.push_back({Indexed("aliases", i), "invalid_alias",
                     "Each alias must be at most " + std::to_string(kMaxAliasLength) + " characters."});
    }
  }
  if (aliases.size() > kMaxAliases) {
    out.push_back({"aliases", "too_many_aliases",
                   "A product can have at most " + std::to_string(kMaxAliases) + " aliases."});
  }
  return out;
}

// Gives at most one error per field, in the order name, factor, price, which decides what
// FirstError picks. The name is normalised here, so raw input is fine.
std::vector<FieldError> UnitFieldErrors(std::string_view prefix, std::string_view base, std::string_view name,
                                        std::int64_t factor_milli, std::int64_t price_pesewas) {
  std::vector<FieldError> out;
  if (auto e = NameError(Join(prefix, ".name"), "Unit name", NormaliseName(name))) out.push_back(*e);
  if (factor_milli < 1 || factor_milli > kMaxFactorMilli) {
    out.push_back({Join(prefix, ".factor_milli"), "invalid_factor", "Unit size is out of range."});
  } else if (IsPiece(base) && factor_milli % 1000 != 0) {
    out.push_back({Join(prefix, ".factor_milli"), "whole_pieces", "Pieces must be whole numbers."});
  }
  if (price_pesewas < 0 || price_pesewas > kMaxPricePesewas) {
    out.push_back({Join(prefix, ".price_pesewas"), "invalid_price", "Price is out of range."});
  }
  return out;
}

std::vector<FieldError> ValidateUnits(std::string_view prefix, std::string_view base,
                                      std::span<const NewUnit> units) {
  std::vector<FieldError> out;
  // Returns at once, so an empty list isn't also told that it lacks a default.
  if (units.empty()) {
    out.push_back({Join(prefix, ".units"), "no_units", "Each variant needs at least one unit."});
    return out;
  }
  const std::string list = Join(prefix, ".units");
  std::unordered_set<std::string> seen;  // lower-case names that passed the length check
  int defaults = 0;
  for (std::size_t j = 0; j < units.size(); ++j) {
    const NewUnit& u = units[j];
    const std::string up = Indexed(list, j);
    Append(out, UnitFieldErrors(up, base, u.name, u.factor_milli, u.price_pesewas));
    const std::string name = NormaliseName(u.name);
    // A name that fails the length check never enters `seen`, so two empty names give two
    // invalid_name errors and no name_taken. For a valid repeat, the later unit is the one marked.
    if (NameLengthOK(name) && !seen.insert(text::Lower(name)).second) {
      out.push_back({Join(up, ".name"), "name_taken", "Two units of a variant have the same name."});
    }
    if (u.is_default) ++defaults;
  }
  // Zero defaults and two or more give the same error, placed on the list because no single unit
  // is at fault.
  if (defaults != 1) {
    out.push_back({list, "one_default_unit", "Each variant needs exactly one default unit."});
  }
  return out;
}

// Unlike UnitFieldErrors, this checks the name as given, so the caller normalises it first. An
// empty name passes, since whether one is required depends on how many variants the product has.
std::vector<FieldError> VariantFieldErrors(std::string_view prefix, std::string_view name,
                                           const std::optional<std::string>& sku,
                                           std::int64_t reorder_level_milli) {
  std::vector<FieldError> out;
  if (!name.empty()) {
    if (auto e = NameError(Join(prefix, ".name"), "Variant name", name)) out.push_back(*e);
  }
  SKUAndReorderErrors(out, prefix, sku, reorder_level_milli);
  return out;
}

// Carries on after each fault: even a list with too many variants has each variant checked.
std::vector<FieldError> ValidateNewProduct(const NewProduct& p) {
  std::vector<FieldError> out;
  if (auto e = NameError("name", "Product name", NormaliseName(p.name))) out.push_back(*e);
  if (!ValidBaseUnit(p.base_unit)) {
    out.push_back({"base_unit", "invalid_base_unit", "Base unit must be piece, kg, litre or m."});
  }
  Append(out, AliasErrors(NormaliseAliases(p.aliases)));

  if (p.variants.empty()) {
    out.push_back({"variants", "no_variants", "A product needs at least one variant."});
  } else if (p.variants.size() > kMaxVariants) {
    out.push_back({"variants", "too_many_variants",
                   "A product can have at most " + std::to_string(kMaxVariants) + " variants."});
  }

  // Unlike unit names, a variant name takes part in the duplicate check even
  // when it is too long, so both faults of a repeated long name show.
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < p.variants.size(); ++i) {
    const NewVariant& v = p.variants[i];
    const std::string vp = Indexed("variants", i);
    const std::string name = NormaliseName(v.name);
    // A lone variant may go unnamed. With two unnamed ones, each gets variant_name_required and
    // neither counts as a duplicate of the other.
    if (!name.empty()) {
      if (auto e = NameError(Join(vp, ".name"), "Variant name", name)) out.push_back(*e);
      if (!seen.insert(text::Lower(name)).second) {
        out.push_back({Join(vp, ".name"), "name_taken", "Two variants have the same name."});
      }
    } else if (p.variants.size() > 1) {
      out.push_back({Join(vp, ".name"), "variant_name_required",
                     "Variants need a name when a product has more than one."});
    }
    SKUAndReorderErrors(out, vp, v.sku, v.reorder_level_milli);
    Append(out, ValidateUnits(vp, p.base_unit, v.units));
  }
  return out;
}

// `errors` must not be empty, as front() on an empty span is undefined; callers test that first. A
// name_taken code becomes a Conflict, like the fixed name-clash errors, and any other becomes
// Invalid. The field path is dropped.
apperr::Error FirstError(std::span<const FieldError> errors) {
  const FieldError& e = errors.front();
  if (e.code == "name_taken") return apperr::Conflict(e.code, e.message);
  return apperr::Invalid(e.code, e.message);
}

}  // namespace tavro::catalogue
