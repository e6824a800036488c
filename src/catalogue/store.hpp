// Internal to catalogue: the fixed errors and the steps its operations share.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apperr/apperr.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "catalogue/requests.hpp"
#include "db/arg.hpp"
#include "db/conn.hpp"

namespace tavro::catalogue::detail {

inline const apperr::Error kCategoryNotFound =
    apperr::NotFound("category_not_found", "That category doesn't exist.");
inline const apperr::Error kProductNotFound =
    apperr::NotFound("product_not_found", "That product doesn't exist.");
inline const apperr::Error kVariantNotFound =
    apperr::NotFound("variant_not_found", "That variant doesn't exist.");
inline const apperr::Error kUnitNotFound = apperr::NotFound("unit_not_found", "That unit doesn't exist.");
inline const apperr::Error kCategoryNameTaken =
    apperr::Conflict("name_taken", "Another active category already has that name.");
inline const apperr::Error kProductNameTaken =
    apperr::Conflict("name_taken", "Another active product already has that name.");
inline const apperr::Error kVariantNameTaken =
    apperr::Conflict("name_taken", "Two variants of this product have the same name.");
inline const apperr::Error kSKUTaken =
    apperr::Conflict("sku_taken", "Another active variant already uses that SKU.");
inline const apperr::Error kNewUnitNameTaken =
    apperr::Conflict("name_taken", "Two units of a variant have the same name.");
inline const apperr::Error kUnitNameTaken =
    apperr::Conflict("name_taken", "Another active unit of this variant has that name.");
inline const apperr::Error kVariantNameRequired =
    apperr::Invalid("variant_name_required", "Variants need a name when a product has more than one.");

// An absent or empty id passes (giving ""); otherwise the category must
// exist and be active (an inactive one is reported as not existing), and its
// name is given.
Result<std::string> RequireActiveCategory(db::Conn& tx, const std::optional<std::string>& id);

// Inserts a variant and its units (names normalised here); gives the variant
// as it now stands, its units in the order a load gives them.
Result<Variant> InsertVariant(db::Conn& tx, std::string_view actor, std::string_view product_id,
                              const NewVariant& v, std::string_view stored_at);
// InsertVariant's two halves: the new variant with its ids and normalised
// names (units in the order given), and its rows written.
Variant MakeVariant(std::string_view product_id, const NewVariant& v);
Result<void> WriteVariant(db::Conn& tx, std::string_view actor, const Variant& v, std::string_view stored_at);

// The orders of SQLite's NOCASE collation (ASCII letters folded, then bytes)
// with the tie-breaks the loads use, for lists built in memory.
bool NoCaseLess(std::string_view a, std::string_view b);
void SortLikeLoad(std::vector<SellUnit>& units);
void SortLikeLoad(std::vector<Variant>& variants);

// One audit entry for an edit of a catalogue record (`action` "unit.update"
// on `entity` "sell_unit"): the record as it was and as it now stands.
Result<void> RecordEdit(db::Conn& tx, std::string_view actor, std::string_view action,
                        std::string_view entity, std::string_view id, const nlohmann::ordered_json& before,
                        const nlohmann::ordered_json& after, Instant at);

// What a failed write of a variant row answers: the SKU or name clash among
// active variants, or the wrapped failure.
Error VariantWriteError(const Error& err);

// The product's alias rows deleted and the given ones written in order.
Result<void> ReplaceAliases(db::Conn& tx, std::string_view actor, std::string_view product_id,
                            std::span<const std::string> aliases, std::string_view stored_at);
// The given alias rows written in order (for a product that has none yet).
Result<void> InsertAliases(db::Conn& tx, std::string_view actor, std::string_view product_id,
                           std::span<const std::string> aliases, std::string_view stored_at);

// Whole products selected by `condition` (an SQL expression over `product
// p`, written by this package, never from input) with its arguments, in at
// most four queries whatever their number. `hits`, when given, is a select
// of product rowids (search.hpp) that narrows them first; its parameters
// come before those of the condition.
Result<std::vector<Product>> LoadProducts(db::Conn& tx, std::string_view condition,
                                          std::span<const db::Arg> args, bool include_inactive,
                                          std::string_view hits = {});

// The product summary the variant and unit operations work from.
struct ProductRef {
  std::string id;
  BaseUnit base;
  bool active = false;
};
Result<ProductRef> GetProductRef(db::Conn& tx, std::string_view product_id);
struct VariantOwner {
  ProductRef product;
  bool variant_active = false;
};
Result<VariantOwner> ProductOfVariant(db::Conn& tx, std::string_view variant_id);

}  // namespace tavro::catalogue::detail
