// Today at a glance, and the stock valuation download.
#include "cashup/date.hpp"
#include "customers/balance.hpp"
#include "db/tx.hpp"
#include "money/money.hpp"
#include "reports/internal.hpp"

namespace tavro::reports {
namespace detail {
namespace {

constexpr const char* kLowStock =
    "SELECT COUNT(*) FROM variant v JOIN product p ON p.id = v.product_id "
    "WHERE p.active = 1 AND v.active = 1 AND v.reorder_level_milli > 0 "
    "AND v.on_hand_milli <= v.reorder_level_milli";

constexpr const char* kCashUp =
    "SELECT status, reopened_at, expected_cash_pesewas, counted_cash_pesewas FROM cash_up "
    "WHERE business_date = ?";

// How many active customers owe and what, by the customer accounts' own
// balance rule; their aging and last payments, which the dashboard does
// not show, are left unread (on a year of credit sales they take seconds).
// The balances are formed once each: a subquery merged into the outer one
// would form each again for its filter.
const std::string& debtorsSQL() {
  static const std::string sql = std::string("WITH b AS MATERIALIZED (SELECT ") +
                                 customers::detail::kBalanceOfC +
                                 " AS balance FROM customer c WHERE c.active = 1) "
                                 "SELECT COUNT(*), COALESCE(SUM(balance), 0) FROM b WHERE balance > 0";
  return sql;
}

}  // namespace

csv::Table StockCSV(const stock::StockReport& r) {
  using money::Decimal;
  auto cost = [](const std::optional<std::int64_t>& v) { return v ? Decimal(*v) : std::string(); };
  csv::Table t{
      {"item", "on_hand", "on_hand_base_milli", "reorder_level_milli", "value_at_cost", "value_at_price"},
      {}};
  t.rows.reserve(r.rows.size() + 1);
  for (const stock::StockRow& s : r.rows) {
    const std::string item =
        s.variant_name.empty() ? s.product_name : s.product_name + " (" + s.variant_name + ")";
    t.rows.push_back({csv::Text(item), csv::Text(s.on_hand_display), std::to_string(s.on_hand_milli),
                      std::to_string(s.reorder_level_milli), cost(s.value_at_cost_pesewas),
                      Decimal(s.value_at_price_pesewas)});
  }
  t.rows.push_back(
      {"TOTAL", "", "", "", cost(r.totals.value_at_cost_pesewas), Decimal(r.totals.value_at_price_pesewas)});
  return t;
}

}  // namespace detail

Result<reports::Dashboard> Service::Dashboard() const {
  reports::Dashboard d;
  d.date = cashup::LocalDate(clock.Now());
  TRY(db::WithSnapshot(pool, [&](db::Conn& tx) -> Result<void> {
    const SalesReport sales = TRY(detail::SalesTx(tx, d.date, d.date));
    d.sales_by_method = sales.by_method;
    for (const DayRow& day : sales.by_day) {
      TRY(detail::Add(d.sales_count, day.sales));
      TRY(detail::Add(d.gross_profit_pesewas, day.gross_profit_pesewas));
    }

    const auto low = TRY_WRAP(tx.QueryRow(detail::kLowStock), "dashboard low stock");
    d.low_stock_count = (low)->Int(0);

    const auto cash = TRY_WRAP(tx.QueryRow(detail::kCashUp, {d.date}), "dashboard cash-up");
    d.cash_up_status = "not_closed";
    if (cash) {
      const db::Row& c = *cash;
      if (c.Text(0) == "closed") {
        d.cash_up_status = "closed";
        if (!c.IsNull(2) && !c.IsNull(3)) d.cash_up_variance_cash = TRY(detail::Sub(c.Int(3), c.Int(2)));
      } else if (!c.IsNull(1)) {
        d.cash_up_status = "reopened";
      }
    }

    const auto debtors = tx.QueryRow(detail::debtorsSQL());
    if (!debtors) return Fail(detail::QueryError(debtors.error(), "dashboard debtors"));
    d.debtors_count = (*debtors)->Int(0);
    d.debtors_total_pesewas = TRY(detail::TotalOf(**debtors, 1));
    return {};
  }));
  return d;
}

}  // namespace tavro::reports
