// What a text search of the catalogue matches, shared by the product list
// and the stock report. Each text is a fixed select with the search pattern
// (LikePattern) bound as `:pattern`, reading one narrow index that holds the
// searched texts beside their active flag, so a search walks each list of
// names once and never the tables' rows; the few matches are then read by
// rowid.
#pragma once

#include <string>
#include <string_view>

namespace tavro::catalogue {

// Rowids of the products whose name matches; active ones only when asked.
std::string_view ProductNameHits(bool active_only);

// Rowids of the variants whose name or SKU matches; active ones only when
// asked.
std::string_view VariantHits(bool active_only);

// Ids of the products with an alias that matches. The aliases are walked in
// their own narrow index (alias and rowid), not in the wider one that also
// holds each product's id, which only the few matches need.
inline constexpr std::string_view kAliasHits =
    "SELECT product_id FROM product_alias WHERE rowid IN (SELECT rowid FROM product_alias WHERE "
    "may_contain(alias, :pattern) AND alias LIKE :pattern ESCAPE '\\')";

// Rowids of the products a product search finds: by name, by alias, or by
// the name or SKU of a variant (an active one when `active_only`).
std::string ProductHits(bool active_only);

}  // namespace tavro::catalogue
