#include "catalogue/search.hpp"

namespace tavro::catalogue {

// Each text is tested first by may_contain (a plain substring test, see
// db/functions.hpp), so the LIKE, which decides, runs only on the few texts
// that contain the search.
std::string_view ProductNameHits(bool active_only) {
  return active_only ? "SELECT rowid FROM product WHERE active = 1 AND may_contain(name, :pattern) AND "
                       "name LIKE :pattern ESCAPE '\\'"
                     : "SELECT rowid FROM product WHERE may_contain(name, :pattern) AND "
                       "name LIKE :pattern ESCAPE '\\'";
}

std::string_view VariantHits(bool active_only) {
  return active_only ? "SELECT rowid FROM variant WHERE active = 1 AND (may_contain(name, :pattern) AND "
                       "name LIKE :pattern ESCAPE '\\' OR may_contain(sku, :pattern) AND "
                       "sku LIKE :pattern ESCAPE '\\')"
                     : "SELECT rowid FROM variant WHERE may_contain(name, :pattern) AND "
                       "name LIKE :pattern ESCAPE '\\' OR may_contain(sku, :pattern) AND "
                       "sku LIKE :pattern ESCAPE '\\'";
}

std::string ProductHits(bool active_only) {
  return std::string(ProductNameHits(active_only)) +
         " UNION SELECT rowid FROM product WHERE id IN (SELECT product_id FROM variant WHERE rowid IN (" +
         std::string(VariantHits(active_only)) + ") UNION " + std::string(kAliasHits) + ")";
}

}  // namespace tavro::catalogue
