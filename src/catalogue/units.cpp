/*
 * Adds, edits and copies the sell units of a variant. Each operation runs in one db::WithTx
 * callback: it finds the variant's product for the active flag or base unit it needs, checks the
 * request, writes rows, then records the change in the audit log. A TRY or Fail leaves the
 * callback with the error, so later steps don't run. Name clashes aren't looked up before an add
 * or edit; they surface as a unique violation on the write. Two helpers carry the shared rules:
 * InsertUnit builds new rows, and ClearDefault demotes the old default before another unit takes
 * its place.
 */
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "audit/audit.hpp"
#include "catalogue/service.hpp"
#include "catalogue/store.hpp"
#include "catalogue/validate.hpp"
#include "db/errors.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "text/text.hpp"

namespace tavro::catalogue {

namespace {

const apperr::Error kDefaultUnit = apperr::Conflict("default_unit", "Choose another default unit first.");
const apperr::Error kInactiveDefault =
    apperr::Invalid("inactive_default", "An inactive unit cannot be the default.");
const apperr::Error kInvalidCopy =
    apperr::Invalid("invalid_copy", "Choose a different variant to copy units from.");
const apperr::Error kBaseUnitMismatch =
    apperr::Invalid("base_unit_mismatch", "Both variants must be measured in the same base unit.");

// Columns are read by position, so every SELECT that feeds this must list id, variant_id, name,
// factor_milli, price_pesewas, is_default, active in that order.
SellUnit ScanUnit(const db::Row& r) {
  return SellUnit{r.Text(0), r.Text(1), r.Text(2), r.Int(3), r.Int(4), r.Bool(5), r.Bool(6)};
}

// Finds the unit whether or not it is active, which is what lets UpdateUnit bring an inactive one
// back.
Result<SellUnit> GetUnit(db::Conn& tx, std::string_view unit_id) {
  auto row =
      TRY(tx.QueryRow("SELECT id, variant_id, name, factor_milli, price_pesewas, is_default, active FROM "
                      "sell_unit WHERE id = ?",
                      {unit_id}));
  if (!row) return Fail(detail::kUnitNotFound);
  return ScanUnit(*row);
}

// Any unique violation on sell_unit is answered as a name clash; other failures keep their cause
// and gain the context text.
Error UnitWriteError(const Error& err) {
  if (db::IsUniqueViolation(err)) return detail::kUnitNameTaken;
  return Wrap(err, "write sell_unit");
}

// Normalises the name but checks nothing else, so callers validate first. The unit returned is the
// local copy, not a row read back: its `true` for active has to agree with the literal 1 in the
// INSERT.
Result<SellUnit> InsertUnit(db::Conn& tx, std::string_view actor, std::string_view variant_id,
                            std::string_view name, std::int64_t factor_milli, std::int64_t price_pesewas,
                            bool is_default, std::string_view stored_at) {
  SellUnit u{id::New(), std::string(variant_id), NormaliseName(name), factor_milli, price_pesewas, is_default,
             true};
  auto inserted = tx.Exec(
      "INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, is_default, active, "
      "created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?)",
      {u.id, u.variant_id, u.name, u.factor_milli, u.price_pesewas, u.is_default, stored_at,
       db::NullString(actor)});
  if (!inserted) return Fail(UnitWriteError(inserted.error()));
  return u;
}

// Demotes the variant's active default unit other than `keep` (none when
// `keep` is empty), with its own audit entry.
Result<void> ClearDefault(db::Conn& tx, const Clock& clock, std::string_view actor,
                          std::string_view variant_id, std::string_view keep) {
  // Only the first match by id is demoted, so this relies on a variant having at most one other
  // active default.
  auto row = TRY(tx.QueryRow(
      "SELECT id, variant_id, name, factor_milli, price_pesewas, is_default, active FROM sell_unit "
      "WHERE variant_id = ? AND active = 1 AND is_default = 1 AND id <> ? ORDER BY id",
      {variant_id, keep}));
  // No other default is a success without a write or an audit entry, as when the unit being saved
  // is already the default.
  if (!row) return {};
  const SellUnit before = ScanUnit(*row);
  auto updated = tx.Exec("UPDATE sell_unit SET is_default = 0 WHERE id = ?", {before.id});
  if (!updated) return Fail(UnitWriteError(updated.error()));
  SellUnit after = before;
  after.is_default = false;
  return detail::RecordEdit(tx, actor, "unit.update", "sell_unit", before.id, before, after, clock.Now());
}

}  // namespace

// Fails with variant_not_found for an inactive variant, and gives only the first field error. A
// fractional factor such as 1500 passes for kg but not for pieces, hence the product lookup before
// the check.
Result<SellUnit> Service::AddUnit(std::string_view actor, std::string_view variant_id,
                                  const NewUnit& u) const {
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<SellUnit> {
    const detail::VariantOwner owner = TRY(detail::ProductOfVariant(tx, variant_id));
    if (!owner.variant_active) return Fail(detail::kVariantNotFound);
    if (auto errs = UnitFieldErrors("unit", owner.product.base, u.name, u.factor_milli, u.price_pesewas);
        !errs.empty()) {
      return Fail(FirstError(errs));
    }
    const Instant now = clock.Now();
    // Must come before the insert: with an empty `keep`, a later call could pick the new unit
    // itself and demote it.
    if (u.is_default) TRY(ClearDefault(tx, clock, actor, variant_id, ""));
    SellUnit created = TRY(InsertUnit(tx, actor, variant_id, u.name, u.factor_milli, u.price_pesewas,
                                      u.is_default, db::FormatTime(now)));
    const nlohmann::ordered_json after = created;
    TRY(audit::Record(tx, {.user_id = actor,
                           .action = "unit.create",
                           .entity = "sell_unit",
                           .entity_id = created.id,
                           .after = &after,
                           .at = now}));
    return created;
  });
}

Result<SellUnit> Service::UpdateUnit(std::string_view actor, std::string_view unit_id,
                                     const UnitUpdate& u) const {
  // The UPDATE below writes this value directly, without InsertUnit's normalising, so it has to be
  // done here.
  const std::string name = NormaliseName(u.name);
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<SellUnit> {
    const SellUnit before = TRY(GetUnit(tx, unit_id));
    const detail::VariantOwner owner = TRY(detail::ProductOfVariant(tx, before.variant_id));
    if (auto errs = UnitFieldErrors("unit", owner.product.base, name, u.factor_milli, u.price_pesewas);
        !errs.empty()) {
      return Fail(FirstError(errs));
    }
    // An active default can't be unset or deactivated directly. Another unit is made the default
    // first, and ClearDefault then demotes this one. Coming before the next check, this answers
    // default_unit even when the request says both default and inactive.
    if (before.active && before.is_default && (!u.is_default || !u.active)) {
      return Fail(kDefaultUnit);
    }
    if (u.is_default && !u.active) return Fail(kInactiveDefault);
    // Passing the unit's own id as `keep` stops it from being demoted when it is already the
    // default.
    if (u.is_default) TRY(ClearDefault(tx, clock, actor, before.variant_id, before.id));

    auto updated = tx.Exec(
        "UPDATE sell_unit SET name = ?, factor_milli = ?, price_pesewas = ?, is_default = ?, active = ? "
        "WHERE id = ?",
        {name, u.factor_milli, u.price_pesewas, u.is_default, u.active, before.id});
    if (!updated) return Fail(UnitWriteError(updated.error()));

    const SellUnit after{before.id,       before.variant_id, name,    u.factor_milli,
                         u.price_pesewas, u.is_default,      u.active};
    const Instant now = clock.Now();
    // A price change gets its own entry holding just the two prices, apart from edits to the other
    // fields.
    if (after.price_pesewas != before.price_pesewas) {
      const nlohmann::ordered_json b = {{"price_pesewas", before.price_pesewas}};
      const nlohmann::ordered_json a = {{"price_pesewas", after.price_pesewas}};
      TRY(audit::Record(tx, {.user_id = actor,
                             .action = "unit.price",
                             .entity = "sell_unit",
                             .entity_id = after.id,
                             .before = &b,
                             .after = &a,
                             .at = now}));
    }
    // Prices are zeroed in these copies so that the comparison sees only the other fields.
    // Changing 500 to 600 alone records unit.price and no unit.update; a rename in the same
    // request adds unit.update, which carries the full records with their real prices. Saving
    // identical values records neither.
    SellUnit before_sans_price = before, after_sans_price = after;
    before_sans_price.price_pesewas = after_sans_price.price_pesewas = 0;
    if (nlohmann::ordered_json(before_sans_price) != nlohmann::ordered_json(after_sans_price)) {
      TRY(detail::RecordEdit(tx, actor, "unit.update", "sell_unit", after.id, before, after, now));
    }
    return after;
  });
}

// Copies the source's active units whose names the target lacks, and gives only the units created.
// The target must be active; the source need not be.
Result<std::vector<SellUnit>> Service::CopyUnits(std::string_view actor, std::string_view target_variant_id,
                                                 std::string_view source_variant_id) const {
  if (target_variant_id == source_variant_id) return Fail(kInvalidCopy);
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<std::vector<SellUnit>> {
    const detail::VariantOwner target = TRY(detail::ProductOfVariant(tx, target_variant_id));
    if (!target.variant_active) return Fail(detail::kVariantNotFound);
    const detail::VariantOwner source = TRY(detail::ProductOfVariant(tx, source_variant_id));
    // factor_milli is measured in the product's base unit, so a factor copied from kg to pieces
    // would mean a different quantity.
    if (target.product.base != source.product.base) return Fail(kBaseUnitMismatch);

    // Lower-cased names of the target's active units, so a source "Box" is skipped when the target
    // has "box". Inactive units don't block a copy.
    std::unordered_set<std::string> taken;
    for (const db::Row& r : TRY(tx.Query("SELECT name FROM sell_unit WHERE variant_id = ? AND active = 1",
                                         {target_variant_id}))) {
      taken.insert(text::Lower(r.Text(0)));
    }
    const auto rows = TRY(tx.Query(
        "SELECT id, variant_id, name, factor_milli, price_pesewas, is_default, active FROM sell_unit "
        "WHERE variant_id = ? AND active = 1 ORDER BY factor_milli, name COLLATE NOCASE, id",
        {source_variant_id}));
    const Instant now = clock.Now();
    const std::string stored_at = db::FormatTime(now);
    std::vector<SellUnit> created;
    for (const db::Row& r : rows) {
      const SellUnit src = ScanUnit(r);
      if (taken.contains(text::Lower(src.name))) continue;
      // Copies are never defaults, so the target keeps whichever default it has. Prices come
      // across unchanged.
      created.push_back(TRY(InsertUnit(tx, actor, target_variant_id, src.name, src.factor_milli,
                                       src.price_pesewas, false, stored_at)));
    }
    // When every name was taken, or the source has no active units, the answer is an empty list
    // and nothing is audited.
    if (created.empty()) return created;
    // One entry on the target variant lists all the new units as an array, instead of one entry
    // per unit.
    const nlohmann::ordered_json after = created;
    TRY(audit::Record(tx, {.user_id = actor,
                           .action = "unit.copy",
                           .entity = "variant",
                           .entity_id = target_variant_id,
                           .after = &after,
                           .at = now}));
    return created;
  });
}

}  // namespace tavro::catalogue
