/*
 * Adds a variant to a product and edits an existing one, each inside one transaction. Both
 * normalise the name and run the shared field checks first, then test the rules that depend on the
 * product's other variants, write, read the variant back and record the change for the audit. The
 * rules keep a product from having several active variants with one of them unnamed, and an active
 * product from losing its last active variant. The answer is the variant as read after the write.
 */
#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "catalogue/service.hpp"
#include "catalogue/store.hpp"
#include "catalogue/validate.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"

namespace tavro::catalogue {

namespace {

// Needed because VariantFieldErrors accepts an empty name, which is valid for a product's only
// variant.
const apperr::Error kVariantNameMissing =
    apperr::Invalid("invalid_name", "Variant name must be 1 to 80 characters.");
const apperr::Error kNameFirstVariant =
    apperr::Conflict("name_first_variant", "Give the existing variant a name first.");
const apperr::Error kLastVariant =
    apperr::Conflict("last_variant", "A product needs at least one active variant.");

// The variant as every answer shows it: read through the product, so it
// carries its units, on hand and movements flag exactly as a product read.
Result<Variant> GetVariantTx(const Service& s, db::Conn& tx, std::string_view product_id,
                             std::string_view variant_id) {
  // Reading on the caller's connection makes the transaction's own uncommitted write visible,
  // which both methods need for their answer.
  Product p = TRY(s.GetProductTx(tx, product_id));
  for (Variant& v : p.variants) {
    if (v.id == variant_id) return std::move(v);
  }
  return Fail(detail::kVariantNotFound);
}

}  // namespace

Result<Variant> Service::AddVariant(std::string_view actor, std::string_view product_id,
                                    const NewVariant& v) const {
  const std::string name = NormaliseName(v.name);
  // A variant added later always needs a name: the product already has one.
  if (name.empty()) return Fail(kVariantNameMissing);
  std::vector<FieldError> errs = VariantFieldErrors("variant", name, v.sku, v.reorder_level_milli);

  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Variant> {
    // The unit checks need the product's base unit, so they wait for this lookup. An unknown
    // product is therefore reported before a bad SKU or unit, but after a missing name.
    const detail::ProductRef product = TRY(detail::GetProductRef(tx, product_id));
    std::vector<FieldError> unit_errs = ValidateUnits("variant", product.base, v.units);
    // Appended after the variant's own errors because only the first entry is reported: a bad SKU
    // wins over a bad unit.
    errs.insert(errs.end(), unit_errs.begin(), unit_errs.end());
    if (!errs.empty()) return Fail(FirstError(errs));

    // A lone variant may be unnamed, but not once it has a sibling. The new variant is refused
    // until the active unnamed one has a name.
    auto unnamed = TRY(
        tx.QueryRow("SELECT 1 FROM variant WHERE product_id = ? AND active = 1 AND name = ''", {product.id}));
    if (unnamed) return Fail(kNameFirstVariant);

    // Read once, so that the variant's row and its audit record carry the same time.
    const Instant now = clock.Now();
    const std::string id = TRY(detail::InsertVariant(tx, actor, product.id, v, db::FormatTime(now))).id;
    Variant created = TRY(GetVariantTx(*this, tx, product.id, id));
    const nlohmann::ordered_json after = created;
    TRY(audit::Record(tx, {.user_id = actor,
                           .action = "variant.create",
                           .entity = "variant",
                           .entity_id = id,
                           .after = &after,
                           .at = now}));
    return created;
  });
}

Result<Variant> Service::UpdateVariant(std::string_view actor, std::string_view variant_id,
                                       const VariantUpdate& v) const {
  const std::string name = NormaliseName(v.name);
  // These checks come before the lookup, so a bad field is reported even when the variant does not
  // exist.
  if (auto errs = VariantFieldErrors("variant", name, v.sku, v.reorder_level_milli); !errs.empty()) {
    return Fail(FirstError(errs));
  }
  const std::optional<std::string> sku = NormaliseSKU(v.sku);

  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Variant> {
    const detail::VariantOwner owner = TRY(detail::ProductOfVariant(tx, variant_id));
    // Must be read before the UPDATE, since the audit entry compares it with the state afterwards.
    const Variant before = TRY(GetVariantTx(*this, tx, owner.product.id, variant_id));
    auto others =
        TRY(tx.QueryRow("SELECT COUNT(*) FROM variant WHERE product_id = ? AND id <> ? AND active = 1",
                        {owner.product.id, before.id}));
    const std::int64_t other_active = others ? others->Int(0) : 0;

    // Only a real switch from active to inactive is stopped. An inactive variant can still be
    // edited, and the last one of an inactive product can be switched off.
    if (!v.active && before.active && owner.product.active && other_active == 0) {
      return Fail(kLastVariant);
    }
    // An empty name is fine for the only active variant and for one that is or becomes inactive.
    // Reactivating an unnamed variant beside an active one fails here.
    if (name.empty() && v.active && other_active > 0) return Fail(detail::kVariantNameRequired);

    auto updated =
        tx.Exec("UPDATE variant SET name = ?, sku = ?, reorder_level_milli = ?, active = ? WHERE id = ?",
                {name, sku, v.reorder_level_milli, v.active, before.id});
    if (!updated) return Fail(detail::VariantWriteError(updated.error()));

    Variant after = TRY(GetVariantTx(*this, tx, owner.product.id, before.id));
    TRY(detail::RecordEdit(tx, actor, "variant.update", "variant", after.id, before, after, clock.Now()));
    return after;
  });
}

}  // namespace tavro::catalogue
