// List: the stock report.
#include "stock/report.hpp"

#include <optional>
#include <unordered_map>

#include "catalogue/search.hpp"
#include "httpx/encode.hpp"
#include "money/money.hpp"
#include "stock/display.hpp"
#include "stock/errors.hpp"
#include "stock/stock.hpp"
#include "text/text.hpp"

namespace tavro::stock {

namespace {

// Only constant fragments are joined here; every outside value is bound.
// With a search the matching variants are found first over the searched
// names alone (a variant's own name or SKU, or its product's name or
// alias, catalogue/search.hpp) and only they are read and put in order;
// otherwise the order would walk the whole catalogue by name, testing each
// row on the way.
std::string reportQuery(bool by_category, const catalogue::Found* found, bool low_only) {
  std::string q;
  std::string from = " FROM variant v JOIN product p ON p.id = v.product_id";
  if (found) {
    q = "WITH hit(r) AS MATERIALIZED (" + std::string(found->VariantHits()) + ") ";
    from = " FROM hit CROSS JOIN variant v ON v.rowid = hit.r JOIN product p ON p.id = v.product_id";
  }
  std::string where = " WHERE p.active = 1 AND v.active = 1";
  if (by_category) where += " AND p.category_id = :category";
  if (low_only) where += " AND v.reorder_level_milli > 0 AND v.on_hand_milli <= v.reorder_level_milli";
  q += "SELECT v.id, p.id, p.name, v.name, COALESCE(c.name, ''), p.base_unit, v.on_hand_milli,"
       " v.reorder_level_milli, v.avg_cost_pesewas_per_base,"
       " COALESCE(u.name, ''), COALESCE(u.price_pesewas, 0), COALESCE(u.factor_milli, 0)" +
       from +
       " LEFT JOIN category c ON c.id = p.category_id"
       " LEFT JOIN sell_unit u ON u.variant_id = v.id AND u.is_default = 1 AND u.active = 1" +
       where + " ORDER BY p.name COLLATE NOCASE, v.name COLLATE NOCASE, v.id";
  return q;
}

// The units of the variants answered only, however large the catalogue; a
// report of every variant reads them all in one pass instead.
Result<void> fillDisplays(db::Conn& c, std::vector<StockRow>& rows, bool every_variant) {
  if (rows.empty()) return {};
  static constexpr std::string_view kUnits =
      "SELECT u.variant_id, u.name, u.factor_milli FROM sell_unit u"
      " JOIN variant v ON v.id = u.variant_id JOIN product p ON p.id = v.product_id"
      " WHERE u.active = 1 AND v.active = 1 AND p.active = 1";
  static const std::string kUnitsOf =
      std::string(kUnits) + " AND u.variant_id IN (SELECT value FROM json_each(?))";
  Result<std::vector<db::Row>> units;
  if (every_variant) {
    units = c.Query(kUnits);
  } else {
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const StockRow& row : rows) ids.push_back(row.variant_id);
    const std::string list = db::JsonTexts(ids);
    ids.clear();
    ids.shrink_to_fit();
    units = c.Query(kUnitsOf, {std::string_view(list)});
  }
  if (!units) return Fail(Wrap(units.error(), "stock units"));
  std::unordered_map<std::string, std::vector<UnitFactor>> by_variant;
  by_variant.reserve(rows.size());
  for (const db::Row& r : *units) by_variant[r.Text(0)].push_back(UnitFactor{r.Text(1), r.Int(2)});
  static const std::vector<UnitFactor> kNone;
  for (StockRow& row : rows) {
    auto it = by_variant.find(row.variant_id);
    row.on_hand_display =
        Display(row.on_hand_milli, row.base_unit, it == by_variant.end() ? kNone : it->second);
  }
  return {};
}

bool add(std::int64_t& total, std::int64_t v) { return !__builtin_add_overflow(total, v, &total); }

}  // namespace

Result<StockReport> Service::List(std::string_view search, std::string_view category_id,
                                  bool low_only) const {
  auto lease = TRY(pool.Borrow());
  db::Conn& c = *lease;

  const bool by_search = !text::Trim(search).empty();
  const bool by_category = !category_id.empty();
  std::optional<catalogue::Found> found;
  std::vector<db::Arg> args;
  // Named parameters are numbered in order of first appearance: the
  // search's come first. The report's reads that follow see the state the
  // matches were found in.
  if (by_search) {
    found = TRY(catalogue::Found::Run(pool, c, search, true));
    args = found->Args();
  }
  if (by_category) args.emplace_back(category_id);
  auto rows =
      TRY_WRAP(c.Query(reportQuery(by_category, found ? &*found : nullptr, low_only), args), "stock report");

  StockReport report;
  report.rows.reserve(rows.size());
  std::int64_t total_cost = 0, total_price = 0;
  for (const db::Row& r : rows) {
    StockRow row;
    row.variant_id = r.Text(0);
    row.product_id = r.Text(1);
    row.product_name = r.Text(2);
    row.variant_name = r.Text(3);
    row.category_name = r.Text(4);
    row.base_unit = r.Text(5);
    row.on_hand_milli = r.Int(6);
    row.reorder_level_milli = r.Int(7);
    const std::int64_t avg = r.Int(8);
    row.default_unit = r.Text(9);
    row.default_price_pesewas = r.Int(10);
    const std::int64_t factor = r.Int(11);

    row.low = row.reorder_level_milli > 0 && row.on_hand_milli <= row.reorder_level_milli;
    // Stock below zero is owed to the shelf, not worth anything.
    const std::int64_t valued = row.on_hand_milli < 0 ? 0 : row.on_hand_milli;
    const auto at_cost = money::MulDivRound(valued, avg, 1000);
    if (!at_cost) return Fail(ErrAmountTooLarge());
    std::int64_t at_price = 0;
    if (factor > 0) {
      const auto v = money::MulDivRound(valued, row.default_price_pesewas, factor);
      if (!v) return Fail(ErrAmountTooLarge());
      at_price = *v;
    }
    row.avg_cost_pesewas_per_base = avg;
    row.value_at_cost_pesewas = *at_cost;
    row.value_at_price_pesewas = at_price;
    if (!add(total_cost, *at_cost) || !add(total_price, at_price)) return Fail(ErrAmountTooLarge());
    report.rows.push_back(std::move(row));
  }
  report.totals.value_at_cost_pesewas = total_cost;
  report.totals.value_at_price_pesewas = total_price;

  TRY(fillDisplays(c, report.rows, !by_search && !by_category && !low_only));

  // The low variants of active products: every low variant (counted in
  // their own index alone) less those of the few inactive products (found
  // in theirs), rather than a look-up of each low variant's product.
  static const std::string kLow =
      "SELECT COUNT(*) FROM variant v WHERE v.active = 1 AND v.reorder_level_milli > 0"
      " AND v.on_hand_milli <= v.reorder_level_milli";
  static const std::string kLowCount =
      "SELECT (" + kLow + ") - (" + kLow + " AND v.product_id IN (SELECT id FROM product WHERE active = 0))";
  auto low = TRY_WRAP(c.QueryRow(kLowCount), "low stock count");
  report.totals.low_count = low ? (low)->Int(0) : 0;
  return report;
}

void HideCosts(StockReport& report) {
  for (StockRow& row : report.rows) {
    row.avg_cost_pesewas_per_base.reset();
    row.value_at_cost_pesewas.reset();
  }
  report.totals.value_at_cost_pesewas.reset();
}

TAVRO_JSON_REPLY(StockRow)
TAVRO_JSON_REPLY(StockTotals)
TAVRO_JSON_REPLY(StockReport)

}  // namespace tavro::stock
