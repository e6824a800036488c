// The product-creation request, a catalogue product whose variants may each
// carry their opening stock, and the import's request. Decoded strictly
// from the JSON body; this header brings in the decoder, so include it from
// .cpp files only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/requests.hpp"
#include "httpx/fields.hpp"

namespace tavro::inventory {

struct Opening {
  std::int64_t qty_milli = 0;              // thousandths of the base unit
  std::int64_t cost_pesewas_per_base = 0;  // left out: 0
  TAVRO_JSON_FIELDS(qty_milli, cost_pesewas_per_base)
};

// A catalogue variant (same keys) and its opening, null or absent for none.
struct NewVariantWithOpening : catalogue::NewVariant {
  std::optional<Opening> opening;
  TAVRO_JSON_FIELDS(name, sku, reorder_level_milli, units, opening)
};

// A catalogue product (same keys) with openings on its variants.
struct NewProduct {
  std::string name;
  std::optional<std::string> category_id;
  catalogue::BaseUnit base_unit;
  bool allow_negative_stock = false;
  std::vector<std::string> aliases;
  std::vector<NewVariantWithOpening> variants;
  TAVRO_JSON_FIELDS(name, category_id, base_unit, allow_negative_stock, aliases, variants)
};

// The import's body: the whole file as one JSON string.
struct ImportRequest {
  std::string csv;
  bool dry_run = false;  // check only
  TAVRO_JSON_FIELDS(csv, dry_run)
};

}  // namespace tavro::inventory
