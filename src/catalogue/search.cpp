#include "catalogue/search.hpp"

namespace tavro::catalogue {

std::string_view ProductNameHits(bool active_only) {
  return active_only ? "SELECT rowid FROM product WHERE active = 1 AND name LIKE :pattern ESCAPE '\\'"
                     : "SELECT rowid FROM product WHERE name LIKE :pattern ESCAPE '\\'";
}

std::string_view VariantHits(bool active_only) {
  return active_only ? "SELECT rowid FROM variant WHERE active = 1 AND (name LIKE :pattern ESCAPE '\\' OR "
                       "sku LIKE :pattern ESCAPE '\\')"
                     : "SELECT rowid FROM variant WHERE name LIKE :pattern ESCAPE '\\' OR "
                       "sku LIKE :pattern ESCAPE '\\'";
}

std::string ProductHits(bool active_only) {
  return std::string(ProductNameHits(active_only)) +
         " UNION SELECT rowid FROM product WHERE id IN (SELECT product_id FROM variant WHERE rowid IN (" +
         std::string(VariantHits(active_only)) + ") UNION " + std::string(kAliasHits) + ")";
}

}  // namespace tavro::catalogue
