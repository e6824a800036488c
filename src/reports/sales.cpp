// The sales report: completed sales of a range of business dates by day,
// product, cashier and method.
//
// The sums are made by SQLite over the range's rows (a year of a busy shop
// is a few hundred thousand lines, which a row-by-row pass here would copy
// out one by one); SQLite's SUM fails rather than overflow, and the sums
// made here are checked too. Each line's cost is its base quantity times
// its cost snapshot over 1000, rounded half up, as MulDivRound does; a line
// whose product would not fit 64 bits in SQL is left out of the SQL sum and
// costed here instead.
#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

#include "db/tx.hpp"
#include "money/money.hpp"
#include "reports/internal.hpp"

namespace tavro::reports {
namespace detail {
namespace {

// Products above this are costed in C++: the SQL form adds 500 before it
// divides.
constexpr std::int64_t kSQLProductMax = std::numeric_limits<std::int64_t>::max() - 500;

#define TAVRO_PRODUCT "l.base_qty_milli * l.cost_pesewas_per_base_snapshot"
#define TAVRO_COMPLETED_IN_RANGE "s.business_date BETWEEN ?1 AND ?2 AND s.status = 'completed'"
// The line's cost when SQL can form it, else 0; and whether it could not.
#define TAVRO_LINE_COST                                        \
  "SUM(CASE WHEN " TAVRO_PRODUCT " <= ?3 THEN (" TAVRO_PRODUCT \
  " + 500) / 1000 ELSE 0 END), SUM(" TAVRO_PRODUCT " > ?3)"

constexpr const char* kSalesByDayAndCashier =
    "SELECT s.business_date, s.cashier_id, COALESCE(u.name, ''), COUNT(*), SUM(s.total_pesewas), "
    "SUM(s.cart_discount_pesewas) "
    "FROM sale s LEFT JOIN user u ON u.id = s.cashier_id "
    "WHERE " TAVRO_COMPLETED_IN_RANGE " GROUP BY s.business_date, s.cashier_id";

constexpr const char* kCostByDay = "SELECT s.business_date, " TAVRO_LINE_COST
                                   " FROM sale s JOIN sale_line l ON l.sale_id = s.id "
                                   "WHERE " TAVRO_COMPLETED_IN_RANGE " GROUP BY s.business_date";

// The label is the one of the variant's line in the newest sale (SQLite
// takes the other columns of a max() row from that row).
constexpr const char* kByVariant =
    "SELECT l.variant_id, l.item_label, MAX(s.created_at), SUM(l.base_qty_milli), "
    "SUM(l.line_total_pesewas), " TAVRO_LINE_COST
    " FROM sale s JOIN sale_line l ON l.sale_id = s.id "
    "WHERE " TAVRO_COMPLETED_IN_RANGE " GROUP BY l.variant_id";

constexpr const char* kLargeLines =
    "SELECT s.business_date, l.variant_id, l.base_qty_milli, l.cost_pesewas_per_base_snapshot "
    "FROM sale s JOIN sale_line l ON l.sale_id = s.id WHERE " TAVRO_COMPLETED_IN_RANGE " AND " TAVRO_PRODUCT
    " > ?3";

constexpr const char* kByMethod =
    "SELECT p.method, SUM(p.amount_pesewas) FROM sale s JOIN payment p ON p.sale_id = s.id "
    "WHERE " TAVRO_COMPLETED_IN_RANGE " GROUP BY p.method";

#undef TAVRO_LINE_COST
#undef TAVRO_COMPLETED_IN_RANGE
#undef TAVRO_PRODUCT

constexpr std::string_view kMethods[] = {"cash", "momo", "bank", "credit"};

}  // namespace

Result<SalesReport> SalesTx(db::Conn& tx, std::string_view from, std::string_view to) {
  SalesReport rep;
  std::map<std::string, DayRow> days;
  std::unordered_map<std::string, CashierRow> cashiers;
  auto day = [&](const std::string& date) -> DayRow& {
    DayRow& d = days[date];
    d.date = date;
    return d;
  };

  const auto sales = tx.Query(kSalesByDayAndCashier, {from, to});
  if (!sales) return Fail(QueryError(sales.error(), "sales report"));
  for (const db::Row& row : *sales) {
    DayRow& d = day(row.Text(0));
    const std::string cashier_id = row.Text(1);
    CashierRow& c = cashiers[cashier_id];
    c.cashier_id = cashier_id;
    c.name = row.Text(2);
    const std::int64_t count = row.Int(3), revenue = row.Int(4);
    TRY(Add(d.sales, count));
    TRY(Add(d.revenue_pesewas, revenue));
    TRY(Add(c.sales, count));
    TRY(Add(c.revenue_pesewas, revenue));
    TRY(Add(rep.revenue_pesewas, revenue));
    TRY(Add(rep.cart_discounts_pesewas, row.Int(5)));
  }

  bool large = false;
  const auto costs = tx.Query(kCostByDay, {from, to, kSQLProductMax});
  if (!costs) return Fail(QueryError(costs.error(), "sales report lines"));
  for (const db::Row& row : *costs) {
    TRY(Add(day(row.Text(0)).cogs_pesewas, row.Int(1)));
    large = large || row.Int(2) > 0;
  }

  const auto variants = tx.Query(kByVariant, {from, to, kSQLProductMax});
  if (!variants) return Fail(QueryError(variants.error(), "sales report lines"));
  std::unordered_map<std::string, std::size_t> product_at;
  rep.by_product.reserve(variants->size());
  for (const db::Row& row : *variants) {
    ProductRow p{row.Text(0), row.Text(1), row.Int(3), row.Int(4), row.Int(5)};
    product_at.emplace(p.variant_id, rep.by_product.size());
    rep.by_product.push_back(std::move(p));
  }

  if (large) {
    const auto lines = tx.Query(kLargeLines, {from, to, kSQLProductMax});
    if (!lines) return Fail(QueryError(lines.error(), "sales report lines"));
    for (const db::Row& row : *lines) {
      const auto cost = money::MulDivRound(row.Int(2), row.Int(3), 1000);
      if (!cost) return Fail(ErrAmountOverflow);
      TRY(Add(day(row.Text(0)).cogs_pesewas, *cost));
      TRY(Add(rep.by_product[product_at.at(row.Text(1))].cogs_pesewas, *cost));
    }
  }

  const auto methods = tx.Query(kByMethod, {from, to});
  if (!methods) return Fail(QueryError(methods.error(), "sales report methods"));
  for (std::string_view m : kMethods) {
    MethodRow out{std::string(m), 0};
    for (const db::Row& row : *methods)
      if (row.Text(0) == m) out.amount_pesewas = row.Int(1);
    rep.by_method.push_back(std::move(out));
  }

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
