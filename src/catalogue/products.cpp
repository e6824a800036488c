/*
 * Creates, updates, fetches and lists products. Creation has two halves: PrepareProduct builds the
 * product, its ids, its time text and its audit entry without touching the database, then
 * WriteProductTx, or WriteProductRowsTx for many products, stores the rows. An update reads the
 * product before and after its writes in one transaction and records both states. Reads go through
 * LoadProducts; the SortLikeLoad functions give products built in memory the same order, so the
 * two must change together.
 */
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "audit/audit.hpp"
#include "catalogue/search.hpp"
#include "catalogue/service.hpp"
#include "catalogue/store.hpp"
#include "catalogue/validate.hpp"
#include "db/errors.hpp"
#include "db/rows.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "text/text.hpp"

namespace tavro::catalogue {

namespace detail {

// Before and after are passed on as pointers, so both must live until Record returns. Models
// converted at the call, as in UpdateProduct, do: such temporaries last to the end of the full
// expression.
Result<void> RecordEdit(db::Conn& tx, std::string_view actor, std::string_view action,
                        std::string_view entity, std::string_view id, const nlohmann::ordered_json& before,
                        const nlohmann::ordered_json& after, Instant at) {
  return audit::Record(tx, {.user_id = actor,
                            .action = action,
                            .entity = entity,
                            .entity_id = id,
                            .before = &before,
                            .after = &after,
                            .at = at});
}

// The SKU test has to come first: a taken SKU is a unique violation too, and the wider test after
// it reads whatever is left as a taken name.
Error VariantWriteError(const Error& err) {
  if (db::IsUniqueViolationOn(err, "variant.sku")) return kSKUTaken;
  if (db::IsUniqueViolation(err)) return kVariantNameTaken;
  return Wrap(err, "write variant");
}

// Orders text as SQLite's NOCASE does: only A to Z are folded, and other bytes compare by value.
// If one text is the start of the other, the shorter comes first: "cola" and "Cola Zero" agree for
// 4 bytes, then 4 < 9 decides.
bool NoCaseLess(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    // char may be signed, and then bytes above 127 would sort ahead of the letters.
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
  };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

namespace {

// -1, 0 or 1 as NOCASE orders the two.
int NoCaseOrder(std::string_view a, std::string_view b) {
  // Asking both ways round separates equal from greater: "COLA" and "cola" give 0, which sends the
  // sorts below on to the id.
  if (NoCaseLess(a, b)) return -1;
  return NoCaseLess(b, a) ? 1 : 0;
}

}  // namespace

// Mirrors the ORDER BY of the unit query in LoadProducts. std::sort isn't stable, so the id at the
// end is what fixes the order of units equal in all else.
void SortLikeLoad(std::vector<SellUnit>& units) {
  std::sort(units.begin(), units.end(), [](const SellUnit& a, const SellUnit& b) {
    if (a.is_default != b.is_default) return a.is_default;
    if (a.factor_milli != b.factor_milli) return a.factor_milli < b.factor_milli;
    if (const int c = NoCaseOrder(a.name, b.name); c != 0) return c < 0;
    return a.id < b.id;
  });
}

// Mirrors the variant query's order: name without regard to case, then id.
void SortLikeLoad(std::vector<Variant>& variants) {
  std::sort(variants.begin(), variants.end(), [](const Variant& a, const Variant& b) {
    if (const int c = NoCaseOrder(a.name, b.name); c != 0) return c < 0;
    return a.id < b.id;
  });
}

// Works in memory alone. The ids are made here, so an answer or an audit entry can carry them
// before a row exists. Names and SKU are normalised but not checked, so validation has to come
// first.
Variant MakeVariant(std::string_view product_id, const NewVariant& v) {
  Variant out;
  out.id = id::New();
  out.product_id = std::string(product_id);
  out.name = NormaliseName(v.name);
  out.sku = NormaliseSKU(v.sku);
  out.reorder_level_milli = v.reorder_level_milli;
  // Set to 0 and not left empty, because an empty cost means a hidden one and would drop the key
  // from the JSON.
  out.avg_cost_pesewas_per_base = 0;
  out.units.reserve(v.units.size());
  for (const NewUnit& u : v.units) {
    out.units.push_back(SellUnit{id::New(), out.id, NormaliseName(u.name), u.factor_milli, u.price_pesewas,
                                 u.is_default, true});
  }
  return out;
}

// Stock and cost of 0 and the active flag are written into the SQL, so the values v holds for them
// aren't stored. The variant's row goes in before the units that name it. A failure on a later
// unit leaves the earlier rows in place until the caller's transaction is rolled back.
Result<void> WriteVariant(db::Conn& tx, std::string_view actor, const Variant& v,
                          std::string_view stored_at) {
  auto inserted = tx.Exec(
      "INSERT INTO variant (id, product_id, name, sku, reorder_level_milli, on_hand_milli, "
      "avg_cost_pesewas_per_base, active, created_at, created_by) VALUES (?, ?, ?, ?, ?, 0, 0, 1, ?, ?)",
      {v.id, v.product_id, v.name, v.sku, v.reorder_level_milli, stored_at, db::NullString(actor)});
  if (!inserted) return Fail(VariantWriteError(inserted.error()));
  for (const SellUnit& u : v.units) {
    auto written = tx.Exec(
        "INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, is_default, active, "
        "created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?)",
        {u.id, v.id, u.name, u.factor_milli, u.price_pesewas, u.is_default, stored_at,
         db::NullString(actor)});
    if (!written) {
      // Unit ids are freshly generated, so a unique violation here is taken to mean two units with
      // the same name.
      if (db::IsUniqueViolation(written.error())) return Fail(kNewUnitNameTaken);
      return Fail(Wrap(written.error(), "insert sell_unit"));
    }
  }
  return {};
}

Result<Variant> InsertVariant(db::Conn& tx, std::string_view actor, std::string_view product_id,
                              const NewVariant& v, std::string_view stored_at) {
  Variant out = MakeVariant(product_id, v);
  TRY(WriteVariant(tx, actor, out, stored_at));
  // Rows are written in the order of the request; the sort is for the returned value.
  SortLikeLoad(out.units);
  return out;
}

// Takes aliases that are already normalised, and stops at the first one that can't be inserted.
Result<void> InsertAliases(db::Conn& tx, std::string_view actor, std::string_view product_id,
                           std::span<const std::string> aliases, std::string_view stored_at) {
  for (const std::string& a : aliases) {
    TRY_WRAP(
        tx.Exec("INSERT INTO product_alias (product_id, alias, created_at, created_by) VALUES (?, ?, ?, ?)",
                {product_id, a, stored_at, db::NullString(actor)}),
        "insert alias");
  }
  return {};
}

// Aliases that stay the same are deleted and inserted again too, so they get a new time and
// creator. Both steps need one transaction, or a failed insert would leave the product without its
// old aliases.
Result<void> ReplaceAliases(db::Conn& tx, std::string_view actor, std::string_view product_id,
                            std::span<const std::string> aliases, std::string_view stored_at) {
  TRY(tx.Exec("DELETE FROM product_alias WHERE product_id = ?", {product_id}));
  return InsertAliases(tx, actor, product_id, aliases, stored_at);
}

namespace {

// The product in the order a load gives it: variants, their units and the
// aliases sorted.
void SortProductLikeLoad(Product& p) {
  for (Variant& v : p.variants) SortLikeLoad(v.units);
  SortLikeLoad(p.variants);
  std::sort(p.aliases.begin(), p.aliases.end(), NoCaseLess);
}

}  // namespace

}  // namespace detail

// Looks at active products alone, so the name of an inactive one counts as free. The name is
// normalised first, to compare in the form it is stored in. The unique index still has the last
// word when the row is written.
Result<bool> Service::ProductNameTakenTx(db::Conn& tx, std::string_view name) const {
  const std::string n = NormaliseName(name);
  auto row = TRY(tx.QueryRow("SELECT 1 FROM product WHERE active = 1 AND name = ? COLLATE NOCASE", {n}));
  return row.has_value();
}

// Ignores case and the spaces around the SKU, and passes over inactive variants.
Result<bool> Service::SKUTakenTx(db::Conn& tx, std::string_view sku) const {
  const std::string s = text::Trim(sku);
  auto row = TRY(tx.QueryRow("SELECT 1 FROM variant WHERE active = 1 AND sku = ? COLLATE NOCASE", {s}));
  return row.has_value();
}

// Checks nothing itself: the caller validates p and looks up category_name first, as
// CreateProductTx does. The clock is read once, so the rows, created_at and the audit entry share
// one instant.
Result<Service::PreparedProduct> Service::PrepareProduct(std::string_view actor, const NewProduct& p,
                                                         std::string_view category_name) const {
  const Instant now = clock.Now();
  PreparedProduct out;
  out.actor = std::string(actor);
  out.stored_at = db::FormatTime(now);
  Product& made = out.product;
  made.id = id::New();
  made.name = NormaliseName(p.name);
  // An empty category id counts as none, just like an absent one.
  if (p.category_id && !p.category_id->empty()) made.category_id = p.category_id;
  made.category_name = std::string(category_name);
  made.base_unit = p.base_unit;
  made.allow_negative_stock = p.allow_negative_stock;
  // Parsed back from the stored text and not copied from now, so created_at has the precision a
  // later load would return.
  made.created_at = TRY(db::ParseTime(out.stored_at));
  made.variants.reserve(p.variants.size());
  for (const NewVariant& v : p.variants) made.variants.push_back(detail::MakeVariant(made.id, v));
  out.aliases = NormaliseAliases(p.aliases);

  // The entry holds the product as a load would give it.
  Product loaded = made;
  loaded.aliases = out.aliases;
  detail::SortProductLikeLoad(loaded);
  const nlohmann::ordered_json after = loaded;
  out.entry = TRY(audit::Prepare({.user_id = actor,
                                  .action = "product.create",
                                  .entity = "product",
                                  .entity_id = made.id,
                                  .after = &after,
                                  .at = now}));
  // The JSON already holds its own copy, so the sorted aliases can be moved out. out.aliases keeps
  // the unsorted list for the insert, and the variants in made stay in request order.
  made.aliases = std::move(loaded.aliases);
  return out;
}

// The product goes first, as aliases and variants carry its id, and the audit entry last, once the
// rows are in. Nothing is undone here: on an error the caller has to roll the transaction back.
Result<void> Service::WriteProductTx(db::Conn& tx, const PreparedProduct& p) const {
  const Product& made = p.product;
  // A name already in use is refused by the unique index on active names.
  auto inserted = tx.Exec(
      "INSERT INTO product (id, name, category_id, base_unit, allow_negative_stock, active, created_at, "
      "created_by) VALUES (?, ?, ?, ?, ?, 1, ?, ?)",
      {made.id, made.name, db::NullString(made.category_id.value_or("")), made.base_unit,
       made.allow_negative_stock, p.stored_at, db::NullString(p.actor)});
  if (!inserted) {
    if (db::IsUniqueViolation(inserted.error())) return Fail(detail::kProductNameTaken);
    return Fail(Wrap(inserted.error(), "insert product"));
  }
  TRY(detail::InsertAliases(tx, p.actor, made.id, p.aliases, p.stored_at));
  for (const Variant& v : made.variants) TRY(detail::WriteVariant(tx, p.actor, v, p.stored_at));
  return audit::WriteTx(tx, p.entry);
}

// Writes many products one table at a time, parents before children. Each pass flattens its rows
// into args, and the values pushed per row must match the ? marks in its row template: 7 for a
// product, as active is a literal 1, so 3 products give 21. Args refer to strings inside the
// products, which must outlive the call. The prepared audit entries aren't written here, and a
// unique violation comes back wrapped, not as a name-taken error.
Result<void> Service::WriteProductRowsTx(db::Conn& tx,
                                         std::span<const PreparedProduct* const> products) const {
  std::vector<db::Arg> args;
  args.reserve(products.size() * 7);
  for (const PreparedProduct* p : products) {
    const Product& m = p->product;
    // Bound by reference, so never from a temporary.
    const db::Arg category = m.category_id ? db::NullString(*m.category_id) : db::Arg(nullptr);
    args.insert(args.end(), {m.id, m.name, category, m.base_unit, m.allow_negative_stock, p->stored_at,
                             db::NullString(p->actor)});
  }
  TRY_WRAP(
      db::InsertRows(tx,
                     "INSERT INTO product (id, name, category_id, base_unit, allow_negative_stock, active, "
                     "created_at, created_by) VALUES ",
                     "(?, ?, ?, ?, ?, 1, ?, ?)", args),
      "insert products");
  // clear() keeps the allocated space, so the following passes reuse it.
  args.clear();
  for (const PreparedProduct* p : products) {
    for (const std::string& a : p->aliases)
      args.insert(args.end(), {p->product.id, a, p->stored_at, db::NullString(p->actor)});
  }
  TRY_WRAP(db::InsertRows(tx, "INSERT INTO product_alias (product_id, alias, created_at, created_by) VALUES ",
                          "(?, ?, ?, ?)", args),
           "insert aliases");
  args.clear();
  // Nine values a row. Stock and cost are bound from the variant here, whereas WriteVariant writes
  // zeros for them.
  for (const PreparedProduct* p : products) {
    for (const Variant& v : p->product.variants) {
      args.insert(args.end(),
                  {v.id, v.product_id, v.name, v.sku, v.reorder_level_milli, v.on_hand_milli,
                   v.avg_cost_pesewas_per_base.value_or(0), p->stored_at, db::NullString(p->actor)});
    }
  }
  TRY_WRAP(
      db::InsertRows(tx,
                     "INSERT INTO variant (id, product_id, name, sku, reorder_level_milli, on_hand_milli, "
                     "avg_cost_pesewas_per_base, active, created_at, created_by) VALUES ",
                     "(?, ?, ?, ?, ?, ?, ?, 1, ?, ?)", args),
      "insert variants");
  args.clear();
  // Eight values a row, with the variant's id taken from v.
  for (const PreparedProduct* p : products) {
    for (const Variant& v : p->product.variants) {
      for (const SellUnit& u : v.units) {
        args.insert(args.end(), {u.id, v.id, u.name, u.factor_milli, u.price_pesewas, u.is_default,
                                 p->stored_at, db::NullString(p->actor)});
      }
    }
  }
  TRY_WRAP(
      db::InsertRows(tx,
                     "INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, is_default, "
                     "active, created_at, created_by) VALUES ",
                     "(?, ?, ?, ?, ?, ?, 1, ?, ?)", args),
      "insert sell units");
  return {};
}

// Validation needs no database, so it runs first and reports the first error found. The category
// is looked up in the same transaction as the insert, and its name goes into the answer and the
// audit entry.
Result<Product> Service::CreateProductTx(db::Conn& tx, std::string_view actor, const NewProduct& p) const {
  if (auto errs = ValidateNewProduct(p); !errs.empty()) return Fail(FirstError(errs));
  const std::string category_name = TRY(detail::RequireActiveCategory(tx, p.category_id));
  PreparedProduct made = TRY(PrepareProduct(actor, p, category_name));
  TRY(WriteProductTx(tx, made));
  // Answered as a load would give it, without reading back what was just
  // written.
  detail::SortProductLikeLoad(made.product);
  // A member of a local variable isn't moved on return by itself; without std::move the whole
  // product would be copied.
  return std::move(made.product);
}

// Replaces each editable field: an absent category clears it, and aliases not listed are removed.
// The base unit isn't among them. Name and aliases are checked before a transaction is opened.
Result<Product> Service::UpdateProduct(std::string_view actor, std::string_view id,
                                       const ProductUpdate& u) const {
  const std::string name = NormaliseName(u.name);
  // Wraps the single error as a span of one, the form FirstError takes.
  if (auto e = NameError("name", "Product name", name)) return Fail(FirstError({&*e, 1}));
  const std::vector<std::string> aliases = NormaliseAliases(u.aliases);
  if (auto errs = AliasErrors(aliases); !errs.empty()) return Fail(FirstError(errs));
  // Absent and empty both become "", so the comparison below sees no change between them.
  const std::string category = u.category_id.value_or("");

  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Product> {
    // Has to come before the writes, as it keeps the old state for the audit entry. An unknown id
    // ends here with product not found.
    const Product before = TRY(GetProductTx(tx, id));
    // Looked up just when the category changes, so a product whose category has since gone
    // inactive can still be edited.
    if (category != before.category_id.value_or("")) {
      TRY(detail::RequireActiveCategory(tx, category));
    }
    const Instant now = clock.Now();
    auto updated = tx.Exec(
        "UPDATE product SET name = ?, category_id = ?, allow_negative_stock = ?, active = ? WHERE id = ?",
        {name, db::NullString(category), u.allow_negative_stock, u.active, before.id});
    if (!updated) {
      if (db::IsUniqueViolation(updated.error())) return Fail(detail::kProductNameTaken);
      return Fail(Wrap(updated.error(), "update product"));
    }
    TRY(detail::ReplaceAliases(tx, actor, before.id, aliases, db::FormatTime(now)));
    // Read again inside the transaction, so the answer and the entry carry the new category's name
    // and the sorted aliases.
    Product after = TRY(GetProductTx(tx, before.id));
    TRY(detail::RecordEdit(tx, actor, "product.update", "product", after.id, before, after, now));
    return after;
  });
}

// Inactive products, variants and units are included, so updates can reach them and audit entries
// are complete.
Result<Product> Service::GetProductTx(db::Conn& tx, std::string_view id) const {
  const db::Arg args[] = {id};
  auto products = TRY(detail::LoadProducts(tx, "p.id = ?", args, true));
  if (products.empty()) return Fail(detail::kProductNotFound);
  return std::move(products.front());
}

Result<std::vector<Product>> Service::ListProducts(std::string_view search, std::string_view category_id,
                                                   bool include_inactive) const {
  // The condition is assembled from fixed pieces only; every outside value
  // is a bound argument.
  std::string condition = "1 = 1";
  // The opening "1 = 1" lets each piece start with AND, whichever of them apply.
  if (!include_inactive) condition += " AND p.active = 1";
  if (!category_id.empty()) condition += " AND p.category_id = ?";
  return pool.Read([&](db::Conn& c) -> Result<std::vector<Product>> {
    std::vector<db::Arg> args;
    // Declared outside the if because the load below still uses its query text.
    std::optional<Found> found;
    if (!text::Trim(search).empty()) {
      // The matches are found once over the searched names alone; each level
      // is then loaded by the ids they gave, on the state they were found in.
      found = TRY(Found::Run(pool, c, search, !include_inactive));
      args = found->Args();
    }
    // Comes after the search arguments, since the hits stand ahead of the condition in the query
    // text.
    if (!category_id.empty()) args.emplace_back(category_id);
    // Without a search the view is empty, and LoadProducts then reads the product table directly.
    return detail::LoadProducts(c, condition, args, include_inactive,
                                found ? found->ProductHits() : std::string_view());
  });
}

}  // namespace tavro::catalogue
