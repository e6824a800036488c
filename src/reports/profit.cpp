// The profit report: the sales report's revenue and cost of goods sold, the
// expenses of the range by category, and the owner's drawings beside it.
// A voided expense or drawing counts in no range, whenever it was voided.
#include "db/tx.hpp"
#include "money/money.hpp"
#include "reports/internal.hpp"

namespace tavro::reports {
namespace detail {
namespace {

// Grouping by id as well as name keeps two categories of the same name apart, and the closing id
// settles their order when totals tie.
constexpr const char* kExpensesByCategory =
    "SELECT e.category_id, c.name, SUM(e.amount_pesewas) AS total "
    "FROM expense e JOIN expense_category c ON c.id = e.category_id "
    "WHERE e.expense_date BETWEEN ?1 AND ?2 AND e.voided_at IS NULL "
    "GROUP BY e.category_id, c.name ORDER BY total DESC, c.name, e.category_id";

// COALESCE turns the NULL that SUM gives over no rows into 0, and an aggregate without GROUP BY
// always returns one row.
constexpr const char* kDrawings =
    "SELECT COALESCE(SUM(amount_pesewas), 0) FROM drawing "
    "WHERE drawing_date BETWEEN ?1 AND ?2 AND voided_at IS NULL";

Result<ProfitReport> profitTx(db::Conn& tx, std::string_view from, std::string_view to) {
  const SalesReport sales = TRY(SalesTx(tx, from, to));
  ProfitReport p;
  p.revenue_pesewas = sales.revenue_pesewas;
  // SalesReport carries no cost total, so the days' costs are added up here.
  for (const DayRow& d : sales.by_day) TRY(Add(p.cogs_pesewas, d.cogs_pesewas));
  p.gross_profit_pesewas = TRY(Sub(p.revenue_pesewas, p.cogs_pesewas));

  const auto expenses = tx.Query(kExpensesByCategory, {from, to});
  if (!expenses) return Fail(QueryError(expenses.error(), "profit expenses"));
  for (const db::Row& row : *expenses) {
    CategoryRow c{row.Text(0), row.Text(1), TRY(TotalOf(row, 2))};
    TRY(Add(p.expenses_pesewas, c.amount_pesewas));
    p.expenses_by_category.push_back(std::move(c));
  }
  // May fall below zero: 400 of gross profit less 600 of expenses gives -200.
  p.net_profit_pesewas = TRY(Sub(p.gross_profit_pesewas, p.expenses_pesewas));

  const auto drawings = tx.QueryRow(kDrawings, {from, to});
  if (!drawings) return Fail(QueryError(drawings.error(), "profit drawings"));
  // The first dereference opens the Result, the second the row, which is there even when nothing
  // was drawn.
  p.drawings_pesewas = TRY(TotalOf(**drawings, 0));
  return p;
}

}  // namespace

csv::Table ProfitCSV(const ProfitReport& r) {
  using money::Decimal;
  csv::Table t{{"line", "amount"}, {}};
  t.rows.push_back({"Revenue", Decimal(r.revenue_pesewas)});
  t.rows.push_back({"Cost of goods sold", Decimal(r.cogs_pesewas)});
  t.rows.push_back({"Gross profit", Decimal(r.gross_profit_pesewas)});
  // The name is stored text, so the cell goes through csv::Text.
  for (const CategoryRow& c : r.expenses_by_category)
    t.rows.push_back({csv::Text("Expense: " + c.name), Decimal(c.amount_pesewas)});
  t.rows.push_back({"Expenses", Decimal(r.expenses_pesewas)});
  t.rows.push_back({"Drawings (not deducted)", Decimal(r.drawings_pesewas)});
  // This is the net profit, not the sum of the rows above it.
  t.rows.push_back({"TOTAL", Decimal(r.net_profit_pesewas)});
  return t;
}

}  // namespace detail

Result<ProfitReport> Service::Profit(std::string_view from, std::string_view to) const {
  // Checked before a snapshot is opened; an empty date fails here.
  TRY(CheckRange(from, to));
  return db::WithSnapshot(pool, [&](db::Conn& tx) { return detail::profitTx(tx, from, to); });
}

}  // namespace tavro::reports
