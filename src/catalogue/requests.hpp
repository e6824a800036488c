// The catalogue's request records, as JSON bodies carry them and as the
// services take them. A key left out of a body leaves the zero value; they
// decode strictly through httpx (an unknown key is `bad_json`).
//
// This header brings in the JSON decoder: include it where requests are
// built or decoded, not from other headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/model.hpp"
#include "httpx/fields.hpp"

namespace tavro::catalogue {

struct NewUnit {
  std::string name;
  std::int64_t factor_milli = 0;
  std::int64_t price_pesewas = 0;
  bool is_default = false;
  TAVRO_JSON_FIELDS(name, factor_milli, price_pesewas, is_default)
};

struct NewVariant {
  std::string name;
  std::optional<std::string> sku;  // null, empty or blank: none
  std::int64_t reorder_level_milli = 0;
  std::vector<NewUnit> units;
  TAVRO_JSON_FIELDS(name, sku, reorder_level_milli, units)
};

struct NewProduct {
  std::string name;
  std::optional<std::string> category_id;  // null or empty: none
  BaseUnit base_unit;                      // checked by ValidateNewProduct
  bool allow_negative_stock = false;
  std::vector<std::string> aliases;
  std::vector<NewVariant> variants;
  TAVRO_JSON_FIELDS(name, category_id, base_unit, allow_negative_stock, aliases, variants)
};

// Updates replace every field they cover: a left-out `active` deactivates,
// a left-out `category_id` or `sku` clears it, left-out `aliases` remove
// them all. There is no base unit here: it never changes.
struct ProductUpdate {
  std::string name;
  std::optional<std::string> category_id;
  bool allow_negative_stock = false;
  bool active = false;
  std::vector<std::string> aliases;
  TAVRO_JSON_FIELDS(name, category_id, allow_negative_stock, active, aliases)
};

struct VariantUpdate {
  std::string name;
  std::optional<std::string> sku;
  std::int64_t reorder_level_milli = 0;
  bool active = false;
  TAVRO_JSON_FIELDS(name, sku, reorder_level_milli, active)
};

struct UnitUpdate {
  std::string name;
  std::int64_t factor_milli = 0;
  std::int64_t price_pesewas = 0;
  bool is_default = false;
  bool active = false;
  TAVRO_JSON_FIELDS(name, factor_milli, price_pesewas, is_default, active)
};

}  // namespace tavro::catalogue
