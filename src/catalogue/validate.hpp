// Name normalisation and the field checks of catalogue requests.
//
// Checks give a list of FieldError in a fixed order. A service reports only
// the first (FirstError); the catalogue import places every one on its cell
// through the path, so paths are a contract:
//
//   "name", "base_unit", "aliases[%d]", "aliases", "variants",
//   "variants[%d].name" / ".sku" / ".reorder_level_milli" / ".units",
//   "variants[%d].units[%d].name" / ".factor_milli" / ".price_pesewas"
//
// Indexes are 0-based positions in the request's lists, except the alias
// index, which counts in the normalised alias list (after empty and repeated
// aliases were dropped). Limits count code points of the normalised text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apperr/apperr.hpp"
#include "catalogue/requests.hpp"

namespace tavro::catalogue {

inline constexpr std::size_t kMaxNameLength = 80;
inline constexpr std::size_t kMaxAliasLength = 40;
inline constexpr std::size_t kMaxAliases = 20;
inline constexpr std::size_t kMaxVariants = 50;
inline constexpr std::size_t kMaxSKULength = 40;
inline constexpr std::int64_t kMaxReorderLevelMilli = 1'000'000'000'000;
inline constexpr std::int64_t kMaxFactorMilli = 1'000'000'000;
inline constexpr std::int64_t kMaxPricePesewas = 1'000'000'000;

struct FieldError {
  std::string path;
  std::string code;
  std::string message;
  friend bool operator==(const FieldError&, const FieldError&) = default;
};

// Every run of white space made one blank, none at the ends: the form in
// which every catalogue name is stored and compared.
std::string NormaliseName(std::string_view s);

// Each alias normalised; empty ones dropped, and so is one whose lower case
// equals an earlier one's. The earliest form stays, in input order.
std::vector<std::string> NormaliseAliases(std::span<const std::string> aliases);

// A SKU trimmed at both ends; none when absent or blank.
std::optional<std::string> NormaliseSKU(const std::optional<std::string>& sku);

// "invalid_name" at `path` unless the normalised `name` has 1 to 80 code
// points. Labels: "Product name", "Variant name", "Unit name", "Category
// name".
std::optional<FieldError> NameError(std::string_view path, std::string_view label, std::string_view name);

// Over-long aliases ("aliases[%d]"), then too many ("aliases"), over the
// normalised list.
std::vector<FieldError> AliasErrors(std::span<const std::string> aliases);

// The whole check of a new product, empty when it is valid. It reads no
// database: a missing category and names or SKUs in use are the services'.
std::vector<FieldError> ValidateNewProduct(const NewProduct& p);

// The pieces, also run alone on one variant or one unit (prefix "variant"
// or "unit"). `name` is already normalised for VariantFieldErrors and raw
// for UnitFieldErrors.
std::vector<FieldError> ValidateUnits(std::string_view prefix, std::string_view base,
                                      std::span<const NewUnit> units);
std::vector<FieldError> UnitFieldErrors(std::string_view prefix, std::string_view base, std::string_view name,
                                        std::int64_t factor_milli, std::int64_t price_pesewas);
std::vector<FieldError> VariantFieldErrors(std::string_view prefix, std::string_view name,
                                           const std::optional<std::string>& sku,
                                           std::int64_t reorder_level_milli);

// How a service reports a failed check: the first entry's code and message,
// a conflict (409) for "name_taken" and invalid (400) otherwise.
apperr::Error FirstError(std::span<const FieldError> errors);

}  // namespace tavro::catalogue
