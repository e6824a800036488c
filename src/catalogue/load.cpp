// Loading whole products: the products chosen by the condition first, then
// each further level (variants, units, aliases) by the ids the level above
// gave, joined in memory. The condition is evaluated once, and a list costs
// the same four queries whatever its size.
#include <unordered_map>
#include <utility>

#include "catalogue/store.hpp"
#include "db/time.hpp"

namespace tavro::catalogue::detail {

namespace {

// The ids of a level, bound as one argument: "IN (SELECT value FROM json_each(?))".
template <class Rows>
std::string IdsOf(const Rows& rows) {
  // Sending the ids as one JSON text keeps the SQL the same for one id or thousands, and clear of
  // SQLite's limit on bound parameters.
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& r : rows) ids.push_back(r.id);
  return db::JsonTexts(ids);
}

}  // namespace

// Rows are joined by position: product_at and variant_at map an id to an index, not to a pointer,
// since the vectors may move as they grow. The condition can refer to p and c. Args are bound in
// the order of the ? marks, and hits stands at the front of the query, so its arguments come
// before the condition's. An empty result returns before the other levels are queried.
Result<std::vector<Product>> LoadProducts(db::Conn& tx, std::string_view condition,
                                          std::span<const db::Arg> args, bool include_inactive,
                                          std::string_view hits) {
  // With hits, the products are read by rowid from the few found, never by
  // walking the product table (or its name order) testing each row.
  std::string query;
  if (!hits.empty()) query = "WITH hit(r) AS MATERIALIZED (" + std::string(hits) + ") ";
  query +=
      "SELECT p.id, p.name, p.category_id, COALESCE(c.name, ''), p.base_unit, p.allow_negative_stock, "
      "p.active, p.created_at FROM ";
  // SQLite keeps the written order of a CROSS JOIN, so hit is the outer loop and each product is
  // one rowid lookup. A plain JOIN would let the planner swap them.
  query += hits.empty() ? "product p" : "hit CROSS JOIN product p ON p.rowid = hit.r";
  // The LEFT JOIN keeps products without a category; their null name becomes "" through COALESCE.
  query += " LEFT JOIN category c ON c.id = p.category_id WHERE " + std::string(condition) +
           " ORDER BY p.name COLLATE NOCASE, p.id";
  auto product_rows = TRY(tx.Query(query, args));
  std::vector<Product> products;
  if (product_rows.empty()) return products;
  products.reserve(product_rows.size());
  std::unordered_map<std::string, std::size_t> product_at;
  product_at.reserve(product_rows.size());
  for (const db::Row& r : product_rows) {
    Product p;
    p.id = r.Text(0);
    p.name = r.Text(1);
    p.category_id = r.OptText(2);
    p.category_name = r.Text(3);
    p.base_unit = r.Text(4);
    p.allow_negative_stock = r.Bool(5);
    p.active = r.Bool(6);
    // One unreadable time fails the whole load, with the product's id in the error.
    auto created = TRY_WRAP(db::ParseTime(r.Text(7)), "product " + p.id + " created_at");
    p.created_at = created;
    // The size before the push is the index the product is about to get, and p.id has to be read
    // before p is moved from.
    product_at.emplace(p.id, products.size());
    products.push_back(std::move(p));
  }
  std::vector<db::Row>().swap(product_rows);  // each level's rows go once copied
  // Held in a named string because the variant query and the alias query both bind a view of it.
  const std::string product_ids = IdsOf(products);

  static const std::string kVariants =
      "SELECT v.id, v.product_id, v.name, v.sku, v.reorder_level_milli, v.on_hand_milli, "
      "v.avg_cost_pesewas_per_base, v.active, "
      "EXISTS (SELECT 1 FROM stock_movement m WHERE m.variant_id = v.id) "
      "FROM variant v WHERE v.product_id IN (SELECT value FROM json_each(?))";
  // Kept apart from the select so that the active test can go between the WHERE clause and the
  // ORDER BY.
  static const std::string kVariantOrder = " ORDER BY v.name COLLATE NOCASE, v.id";
  static const std::string kAllVariants = kVariants + kVariantOrder;
  static const std::string kActiveVariants = kVariants + " AND v.active = 1" + kVariantOrder;
  // include_inactive governs variants and units. Which products are read is up to the condition
  // alone.
  auto variant_rows =
      TRY(tx.Query(include_inactive ? kAllVariants : kActiveVariants, {std::string_view(product_ids)}));
  // Variant id to two indexes: the product's in products, then the variant's within that product.
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> variant_at;
  variant_at.reserve(variant_rows.size());
  std::vector<std::string> variant_ids;
  variant_ids.reserve(variant_rows.size());
  for (const db::Row& r : variant_rows) {
    auto owner = product_at.find(r.Text(1));
    if (owner == product_at.end()) continue;
    Variant v;
    v.id = r.Text(0);
    v.product_id = r.Text(1);
    v.name = r.Text(2);
    v.sku = r.OptText(3);
    v.reorder_level_milli = r.Int(4);
    v.on_hand_milli = r.Int(5);
    v.avg_cost_pesewas_per_base = r.Int(6);
    v.active = r.Bool(7);
    v.has_movements = r.Bool(8);
    auto& list = products[owner->second].variants;
    // Taken before the push, so list.size() is this variant's slot. The lists are only appended
    // to, so the indexes hold for the unit pass below.
    variant_at.emplace(v.id, std::pair{owner->second, list.size()});
    variant_ids.push_back(v.id);
    list.push_back(std::move(v));
  }
  std::vector<db::Row>().swap(variant_rows);

  if (!variant_ids.empty()) {
    // Only the units of the variants loaded: a unit of a variant left out
    // (inactive, in an active-only list) goes with it.
    static const std::string kUnits =
        "SELECT u.id, u.variant_id, u.name, u.factor_milli, u.price_pesewas, u.is_default, u.active "
        "FROM sell_unit u WHERE u.variant_id IN (SELECT value FROM json_each(?))";
    // The default unit leads whatever its size: a default pack of 6000 comes before a piece of
    // 1000. SortLikeLoad repeats this order in memory, so change both together.
    static const std::string kUnitOrder =
        " ORDER BY u.is_default DESC, u.factor_milli, u.name COLLATE NOCASE, u.id";
    static const std::string kAllUnits = kUnits + kUnitOrder;
    static const std::string kActiveUnits = kUnits + " AND u.active = 1" + kUnitOrder;
    const std::string ids = db::JsonTexts(variant_ids);
    variant_ids.clear();
    variant_ids.shrink_to_fit();
    const auto unit_rows =
        TRY(tx.Query(include_inactive ? kAllUnits : kActiveUnits, {std::string_view(ids)}));
    for (const db::Row& r : unit_rows) {
      auto at = variant_at.find(r.Text(1));
      if (at == variant_at.end()) continue;
      products[at->second.first].variants[at->second.second].units.push_back(
          SellUnit{r.Text(0), r.Text(1), r.Text(2), r.Int(3), r.Int(4), r.Bool(5), r.Bool(6)});
    }
  }

  // Aliases have no active flag here, so they are read in full for each loaded product, whatever
  // include_inactive says.
  const auto alias_rows =
      TRY(tx.Query("SELECT a.product_id, a.alias FROM product_alias a WHERE a.product_id IN (SELECT value "
                   "FROM json_each(?)) "
                   "ORDER BY a.alias COLLATE NOCASE",
                   {std::string_view(product_ids)}));
  for (const db::Row& r : alias_rows) {
    auto owner = product_at.find(r.Text(0));
    if (owner != product_at.end()) products[owner->second].aliases.push_back(r.Text(1));
  }
  return products;
}

// An inactive product is still returned, with its flag, so the caller decides whether that
// matters.
Result<ProductRef> GetProductRef(db::Conn& tx, std::string_view product_id) {
  auto row = TRY(tx.QueryRow("SELECT id, base_unit, active FROM product WHERE id = ?", {product_id}));
  if (!row) return Fail(kProductNotFound);
  return ProductRef{row->Text(0), row->Text(1), row->Bool(2)};
}

// The LEFT JOIN tells two failures apart: no row means the variant is unknown, while a row with a
// null p.id means its product is missing.
Result<VariantOwner> ProductOfVariant(db::Conn& tx, std::string_view variant_id) {
  auto row =
      TRY(tx.QueryRow("SELECT v.active, p.id, p.base_unit, p.active FROM variant v "
                      "LEFT JOIN product p ON p.id = v.product_id WHERE v.id = ?",
                      {variant_id}));
  if (!row) return Fail(kVariantNotFound);
  if (row->IsNull(1)) return Fail(kProductNotFound);
  return VariantOwner{ProductRef{row->Text(1), row->Text(2), row->Bool(3)}, row->Bool(0)};
}

}  // namespace tavro::catalogue::detail
