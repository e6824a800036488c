#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "catalogue/like.hpp"
#include "catalogue/service.hpp"
#include "catalogue/store.hpp"
#include "catalogue/validate.hpp"
#include "db/errors.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "text/text.hpp"

namespace tavro::catalogue {

namespace detail {

Error VariantWriteError(const Error& err) {
  if (db::IsUniqueViolationOn(err, "variant.sku")) return kSKUTaken;
  if (db::IsUniqueViolation(err)) return kVariantNameTaken;
  return Wrap(err, "write variant");
}

Result<std::string> InsertVariant(db::Conn& tx, std::string_view actor, std::string_view product_id,
                                  const NewVariant& v, std::string_view stored_at) {
  std::string variant_id = id::New();
  const std::optional<std::string> sku = NormaliseSKU(v.sku);
  const std::string name = NormaliseName(v.name);
  auto inserted = tx.Exec(
      "INSERT INTO variant (id, product_id, name, sku, reorder_level_milli, on_hand_milli, "
      "avg_cost_pesewas_per_base, active, created_at, created_by) VALUES (?, ?, ?, ?, ?, 0, 0, 1, ?, ?)",
      {variant_id, product_id, name, sku, v.reorder_level_milli, stored_at, db::NullString(actor)});
  if (!inserted) return Fail(VariantWriteError(inserted.error()));
  for (const NewUnit& u : v.units) {
    const std::string unit_id = id::New();
    const std::string unit_name = NormaliseName(u.name);
    auto unit = tx.Exec(
        "INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, is_default, active, "
        "created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?)",
        {unit_id, variant_id, unit_name, u.factor_milli, u.price_pesewas, u.is_default, stored_at,
         db::NullString(actor)});
    if (!unit) {
      if (db::IsUniqueViolation(unit.error())) return std::unexpected(kNewUnitNameTaken);
      return Fail(Wrap(unit.error(), "insert sell_unit"));
    }
  }
  return variant_id;
}

Result<void> ReplaceAliases(db::Conn& tx, std::string_view actor, std::string_view product_id,
                            std::span<const std::string> aliases, std::string_view stored_at) {
  TRY(tx.Exec("DELETE FROM product_alias WHERE product_id = ?", {product_id}));
  for (const std::string& a : aliases) {
    auto inserted =
        tx.Exec("INSERT INTO product_alias (product_id, alias, created_at, created_by) VALUES (?, ?, ?, ?)",
                {product_id, a, stored_at, db::NullString(actor)});
    if (!inserted) return Fail(Wrap(inserted.error(), "insert alias"));
  }
  return {};
}

}  // namespace detail

Result<bool> Service::ProductNameTakenTx(db::Conn& tx, std::string_view name) const {
  const std::string n = NormaliseName(name);
  auto row = TRY(tx.QueryRow("SELECT 1 FROM product WHERE active = 1 AND name = ? COLLATE NOCASE", {n}));
  return row.has_value();
}

Result<bool> Service::SKUTakenTx(db::Conn& tx, std::string_view sku) const {
  const std::string s = text::Trim(sku);
  auto row = TRY(tx.QueryRow("SELECT 1 FROM variant WHERE active = 1 AND sku = ? COLLATE NOCASE", {s}));
  return row.has_value();
}

Result<Product> Service::CreateProductTx(db::Conn& tx, std::string_view actor, const NewProduct& p) const {
  if (auto errs = ValidateNewProduct(p); !errs.empty()) return std::unexpected(FirstError(errs));
  const std::string name = NormaliseName(p.name);
  TRY(detail::RequireActiveCategory(tx, p.category_id));
  if (TRY(ProductNameTakenTx(tx, name))) return std::unexpected(detail::kProductNameTaken);

  const Instant now = clock.Now();
  const std::string stored_at = db::FormatTime(now);
  const std::string product_id = id::New();
  const std::string category = p.category_id.value_or("");
  auto inserted = tx.Exec(
      "INSERT INTO product (id, name, category_id, base_unit, allow_negative_stock, active, created_at, "
      "created_by) VALUES (?, ?, ?, ?, ?, 1, ?, ?)",
      {product_id, name, db::NullString(category), p.base_unit, p.allow_negative_stock, stored_at,
       db::NullString(actor)});
  if (!inserted) {
    if (db::IsUniqueViolation(inserted.error())) return std::unexpected(detail::kProductNameTaken);
    return Fail(Wrap(inserted.error(), "insert product"));
  }
  TRY(detail::ReplaceAliases(tx, actor, product_id, NormaliseAliases(p.aliases), stored_at));
  for (const NewVariant& v : p.variants) TRY(detail::InsertVariant(tx, actor, product_id, v, stored_at));

  Product created = TRY(GetProductTx(tx, product_id));
  const nlohmann::ordered_json after = created;
  TRY(audit::Record(tx, {.user_id = actor,
                         .action = "product.create",
                         .entity = "product",
                         .entity_id = product_id,
                         .after = &after,
                         .at = now}));
  return created;
}

Result<Product> Service::UpdateProduct(std::string_view actor, std::string_view id,
                                       const ProductUpdate& u) const {
  const std::string name = NormaliseName(u.name);
  if (auto e = NameError("name", "Product name", name)) return std::unexpected(FirstError({&*e, 1}));
  const std::vector<std::string> aliases = NormaliseAliases(u.aliases);
  if (auto errs = AliasErrors(aliases); !errs.empty()) return std::unexpected(FirstError(errs));
  const std::string category = u.category_id.value_or("");

  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Product> {
    const Product before = TRY(GetProductTx(tx, id));
    if (category != before.category_id.value_or("")) {
      TRY(detail::RequireActiveCategory(tx, category));
    }
    const Instant now = clock.Now();
    auto updated = tx.Exec(
        "UPDATE product SET name = ?, category_id = ?, allow_negative_stock = ?, active = ? WHERE id = ?",
        {name, db::NullString(category), u.allow_negative_stock, u.active, before.id});
    if (!updated) {
      if (db::IsUniqueViolation(updated.error())) return std::unexpected(detail::kProductNameTaken);
      return Fail(Wrap(updated.error(), "update product"));
    }
    TRY(detail::ReplaceAliases(tx, actor, before.id, aliases, db::FormatTime(now)));
    Product after = TRY(GetProductTx(tx, before.id));
    const nlohmann::ordered_json b = before, a = after;
    TRY(audit::Record(tx, {.user_id = actor,
                           .action = "product.update",
                           .entity = "product",
                           .entity_id = after.id,
                           .before = &b,
                           .after = &a,
                           .at = now}));
    return after;
  });
}

Result<Product> Service::GetProductTx(db::Conn& tx, std::string_view id) const {
  const db::Arg args[] = {id};
  auto products = TRY(detail::LoadProducts(tx, "p.id = ?", args, true));
  if (products.empty()) return std::unexpected(detail::kProductNotFound);
  return std::move(products.front());
}

Result<std::vector<Product>> Service::ListProducts(std::string_view search, std::string_view category_id,
                                                   bool include_inactive) const {
  // The condition is assembled from fixed pieces only; every outside value
  // is a bound argument.
  std::string condition = "1 = 1";
  std::vector<db::Arg> args;
  if (!include_inactive) condition += " AND p.active = 1";
  if (!category_id.empty()) {
    condition += " AND p.category_id = ?";
    args.emplace_back(category_id);
  }
  std::string pattern;
  if (!text::Trim(search).empty()) {
    pattern = LikePattern(search);
    condition += include_inactive
                     ? " AND (p.name LIKE ? ESCAPE '\\' OR EXISTS (SELECT 1 FROM variant sv WHERE "
                       "sv.product_id = p.id AND (sv.name LIKE ? ESCAPE '\\' OR sv.sku LIKE ? ESCAPE '\\'))"
                     : " AND (p.name LIKE ? ESCAPE '\\' OR EXISTS (SELECT 1 FROM variant sv WHERE "
                       "sv.product_id = p.id AND sv.active = 1 AND (sv.name LIKE ? ESCAPE '\\' OR sv.sku "
                       "LIKE ? ESCAPE '\\'))";
    condition +=
        " OR EXISTS (SELECT 1 FROM product_alias sa WHERE sa.product_id = p.id AND sa.alias LIKE ? ESCAPE "
        "'\\'))";
    for (int i = 0; i < 4; ++i) args.emplace_back(pattern);
  }
  return pool.Read([&](db::Conn& c) { return detail::LoadProducts(c, condition, args, include_inactive); });
}

}  // namespace tavro::catalogue
