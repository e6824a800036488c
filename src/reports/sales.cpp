// The sales report: completed sales of a range of business dates by day,
// product, cashier and method.
//
// Three reads of the range, whatever its length: the sales summed by day
// and cashier and their payments summed by method (both by SQLite; a sum
// past the 64-bit range fails the report), and one pass over the lines, read in place,
// that sums each day's cost and each product's quantity, total and cost
// here with checked additions. A line's cost is its base quantity times its
// cost snapshot over 1000, rounded half up, formed exactly by MulDivRound.
#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>

#include "db/tx.hpp"
#include "money/money.hpp"
#include "reports/internal.hpp"

namespace tavro::reports {
namespace detail {
namespace {

#define TAVRO_COMPLETED_IN_RANGE "s.status = 'completed' AND s.business_date BETWEEN ?1 AND ?2"

constexpr const char* kSalesByDayAndCashier =
    "SELECT s.business_date, s.cashier_id, COALESCE(u.name, ''), COUNT(*), SUM(s.total_pesewas), "
    "SUM(s.cart_discount_pesewas) "
    "FROM sale s LEFT JOIN user u ON u.id = s.cashier_id "
    "WHERE " TAVRO_COMPLETED_IN_RANGE " GROUP BY s.business_date, s.cashier_id";

constexpr const char* kLines =
    "SELECT s.business_date, s.created_at, l.variant_id, l.item_label, l.base_qty_milli, "
    "l.line_total_pesewas, l.cost_pesewas_per_base_snapshot "
    "FROM sale s JOIN sale_line l ON l.sale_id = s.id WHERE " TAVRO_COMPLETED_IN_RANGE;

// One row of four sums, in the order of kMethods: no grouping, so nothing
// is sorted.
constexpr const char* kByMethod =
    "SELECT COALESCE(SUM(CASE p.method WHEN 'cash' THEN p.amount_pesewas END), 0), "
    "COALESCE(SUM(CASE p.method WHEN 'momo' THEN p.amount_pesewas END), 0), "
    "COALESCE(SUM(CASE p.method WHEN 'bank' THEN p.amount_pesewas END), 0), "
    "COALESCE(SUM(CASE p.method WHEN 'credit' THEN p.amount_pesewas END), 0) "
    "FROM sale s JOIN payment p ON p.sale_id = s.id WHERE " TAVRO_COMPLETED_IN_RANGE;
#undef TAVRO_COMPLETED_IN_RANGE

constexpr std::string_view kMethods[] = {"cash", "momo", "bank", "credit"};

// Texts as keys found by their views, so a line read in place is looked up
// without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

Result<SalesReport> SalesTx(db::Conn& tx, std::string_view from, std::string_view to) {
  SalesReport rep;
  std::map<std::string, DayRow, std::less<>> days;
  std::unordered_map<std::string, CashierRow> cashiers;
  auto day = [&](std::string_view date) -> DayRow& {
    auto it = days.find(date);
    if (it == days.end()) {
      it = days.emplace(std::string(date), DayRow{}).first;
      it->second.date = it->first;
    }
    return it->second;
  };

  const auto sales = tx.Query(kSalesByDayAndCashier, {from, to});
  if (!sales) return Fail(QueryError(sales.error(), "sales report"));
  for (const db::Row& row : *sales) {
    DayRow& d = day(row.Text(0));
    const std::string cashier_id = row.Text(1);
    CashierRow& c = cashiers[cashier_id];
    c.cashier_id = cashier_id;
    c.name = row.Text(2);
    const std::int64_t count = row.Int(3), revenue = TRY(TotalOf(row, 4));
    TRY(Add(d.sales, count));
    TRY(Add(d.revenue_pesewas, revenue));
    TRY(Add(c.sales, count));
    TRY(Add(c.revenue_pesewas, revenue));
    TRY(Add(rep.revenue_pesewas, revenue));
    TRY(Add(rep.cart_discounts_pesewas, TRY(TotalOf(row, 5))));
  }

  // Each product's label is the one of its line in the newest sale: the
  // first line seen at the newest time.
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> product_at;
  std::vector<std::string> newest;  // per product, the time of its label's sale
  DayRow* current = nullptr;
  auto lines = tx.Each(kLines, {from, to}, [&](const db::RowView& r) -> Result<void> {
    if (!current || current->date != r.Text(0)) current = &day(r.Text(0));
    const auto cost = money::MulDivRound(r.Int(4), r.Int(6), 1000);
    if (!cost) return Fail(ErrAmountOverflow);
    TRY(Add(current->cogs_pesewas, *cost));

    const std::string_view variant = r.Text(2), at = r.Text(1);
    auto it = product_at.find(variant);
    if (it == product_at.end()) {
      it = product_at.emplace(std::string(variant), rep.by_product.size()).first;
      rep.by_product.push_back(ProductRow{it->first, std::string(r.Text(3)), 0, 0, 0});
      newest.emplace_back(at);
    } else if (at > newest[it->second]) {
      rep.by_product[it->second].label = r.Text(3);
      newest[it->second] = at;
    }
    ProductRow& p = rep.by_product[it->second];
    TRY(Add(p.base_qty_milli, r.Int(4)));
    TRY(Add(p.line_total_pesewas, r.Int(5)));
    TRY(Add(p.cogs_pesewas, *cost));
    return {};
  });
  if (!lines) {
    if (apperr::As(lines.error()) || lines.error().Is(ErrAmountOverflow)) return Fail(lines.error());
    return Fail(QueryError(lines.error(), "sales report lines"));
  }

  const auto methods = tx.QueryRow(kByMethod, {from, to});
  if (!methods) return Fail(QueryError(methods.error(), "sales report methods"));
  for (std::size_t i = 0; i < std::size(kMethods); ++i)
    rep.by_method.push_back(MethodRow{std::string(kMethods[i]), TRY(TotalOf(**methods, i))});

  rep.by_day.reserve(days.size());
  for (auto& [date, d] : days) {
    d.gross_profit_pesewas = TRY(Sub(d.revenue_pesewas, d.cogs_pesewas));
    rep.by_day.push_back(std::move(d));
  }
  std::sort(rep.by_product.begin(), rep.by_product.end(), [](const ProductRow& a, const ProductRow& b) {
    if (a.line_total_pesewas != b.line_total_pesewas) return a.line_total_pesewas > b.line_total_pesewas;
    if (a.label != b.label) return a.label < b.label;
    return a.variant_id < b.variant_id;
  });
  rep.by_cashier.reserve(cashiers.size());
  for (auto& [id, c] : cashiers) rep.by_cashier.push_back(std::move(c));
  std::sort(rep.by_cashier.begin(), rep.by_cashier.end(), [](const CashierRow& a, const CashierRow& b) {
    if (a.revenue_pesewas != b.revenue_pesewas) return a.revenue_pesewas > b.revenue_pesewas;
    if (a.name != b.name) return a.name < b.name;
    return a.cashier_id < b.cashier_id;
  });
  return rep;
}

Result<csv::Table> SalesCSV(std::string_view view, const SalesReport& r) {
  using money::Decimal;
  csv::Table t;
  if (view == "day") {
    t.header = {"date", "sales", "revenue", "cogs", "gross_profit"};
    std::int64_t sales = 0, revenue = 0, cogs = 0, profit = 0;
    for (const DayRow& d : r.by_day) {
      t.rows.push_back({d.date, std::to_string(d.sales), Decimal(d.revenue_pesewas), Decimal(d.cogs_pesewas),
                        Decimal(d.gross_profit_pesewas)});
      TRY(Add(sales, d.sales));
      TRY(Add(revenue, d.revenue_pesewas));
      TRY(Add(cogs, d.cogs_pesewas));
      TRY(Add(profit, d.gross_profit_pesewas));
    }
    t.rows.push_back({"TOTAL", std::to_string(sales), Decimal(revenue), Decimal(cogs), Decimal(profit)});
  } else if (view == "product") {
    t.header = {"product", "base_qty", "line_total", "cogs"};
    std::int64_t lines = 0, cogs = 0;
    for (const ProductRow& p : r.by_product) {
      t.rows.push_back({csv::Text(p.label), csv::Milli(p.base_qty_milli), Decimal(p.line_total_pesewas),
                        Decimal(p.cogs_pesewas)});
      TRY(Add(lines, p.line_total_pesewas));
      TRY(Add(cogs, p.cogs_pesewas));
    }
    const std::int64_t discounts = TRY(Sub(0, r.cart_discounts_pesewas));
    t.rows.push_back({"Cart discounts", "", Decimal(discounts), ""});
    t.rows.push_back({"TOTAL", "", Decimal(TRY(Sub(lines, r.cart_discounts_pesewas))), Decimal(cogs)});
  } else if (view == "cashier") {
    t.header = {"cashier", "sales", "revenue"};
    std::int64_t sales = 0, revenue = 0;
    for (const CashierRow& c : r.by_cashier) {
      t.rows.push_back({csv::Text(c.name), std::to_string(c.sales), Decimal(c.revenue_pesewas)});
      TRY(Add(sales, c.sales));
      TRY(Add(revenue, c.revenue_pesewas));
    }
    t.rows.push_back({"TOTAL", std::to_string(sales), Decimal(revenue)});
  } else if (view == "method") {
    t.header = {"method", "amount"};
    std::int64_t total = 0;
    for (const MethodRow& m : r.by_method) {
      t.rows.push_back({m.method, Decimal(m.amount_pesewas)});
      TRY(Add(total, m.amount_pesewas));
    }
    t.rows.push_back({"TOTAL", Decimal(total)});
  } else {
    return Fail(ErrBadView());
  }
  return t;
}

}  // namespace detail

Result<SalesReport> Service::Sales(std::string_view from, std::string_view to) const {
  TRY(CheckRange(from, to));
  return db::WithSnapshot(pool, [&](db::Conn& tx) { return detail::SalesTx(tx, from, to); });
}

}  // namespace tavro::reports
