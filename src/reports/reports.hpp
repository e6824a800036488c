// Package reports: what the owner and managers read about the shop.
//
// The reports never change anything. Each one reads the tables of the other
// areas with its own queries, inside one read snapshot (db::WithSnapshot),
// so all its queries agree and a long report never takes the writer's lock
// or holds up a sale. The stock report, the debtors and the creditors come
// from the list operations of the stock ledger, the customer accounts and
// the supplier accounts.
//
//   reports.hpp  the records, Range and the Service
//   csv.hpp      the CSV download: byte-order mark, quoting, text guard,
//                number formats
//   handler.hpp  Handler: the report routes (owner and manager)
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apperr/apperr.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "customers/customers.hpp"
#include "db/pool.hpp"
#include "httpx/fields.hpp"
#include "money/money.hpp"
#include "purchases/purchases.hpp"
#include "stock/stock.hpp"

namespace tavro::reports {

// The longest range a report covers, both ends counted.
inline constexpr int kMaxRangeDays = 366;

// 400 bad_range "Pick a start date on or before the end date, at most 366
// days apart."
const apperr::Error& ErrBadRange();
// 400 bad_view "Pick a view: day, product, cashier or method."
const apperr::Error& ErrBadView();
// 400 amount_too_large: a total that does not fit 64 bits fails the whole
// report.
using money::ErrAmountTooLarge;
// The plain failure (500) of a line's cost that does not fit 64 bits.
inline constexpr Sentinel ErrAmountOverflow{"reports: amount overflow"};

// A report's first and last business date, both included, as YYYY-MM-DD.
struct Range {
  std::string from;
  std::string to;
};

// The range of a request: an empty date is today's business date at `now`;
// both must be real dates written exactly as YYYY-MM-DD, `from` not after
// `to`, at most kMaxRangeDays days. ErrBadRange otherwise.
Result<Range> ParseRange(std::string_view from, std::string_view to, Instant now);
// The same rules without the defaults: both dates must be given.
Result<void> CheckRange(std::string_view from, std::string_view to);

// ---------------------------------------------------------------------------
// Sales.

struct DayRow {
  std::string date;
  std::int64_t sales = 0;
  std::int64_t revenue_pesewas = 0;
  std::int64_t cogs_pesewas = 0;
  std::int64_t gross_profit_pesewas = 0;
  TAVRO_JSON_FIELDS(date, sales, revenue_pesewas, cogs_pesewas, gross_profit_pesewas);
};

struct ProductRow {
  std::string variant_id;
  std::string label;  // the item label of the latest line sold
  std::int64_t base_qty_milli = 0;
  std::int64_t line_total_pesewas = 0;
  std::int64_t cogs_pesewas = 0;
  TAVRO_JSON_FIELDS(variant_id, label, base_qty_milli, line_total_pesewas, cogs_pesewas);
};

struct CashierRow {
  std::string cashier_id;
  std::string name;  // "" when the user is gone
  std::int64_t sales = 0;
  std::int64_t revenue_pesewas = 0;
  TAVRO_JSON_FIELDS(cashier_id, name, sales, revenue_pesewas);
};

struct MethodRow {
  std::string method;
  std::int64_t amount_pesewas = 0;
  TAVRO_JSON_FIELDS(method, amount_pesewas);
};

// Completed sales of a range of business dates; voided sales count nowhere.
struct SalesReport {
  std::vector<DayRow> by_day;          // by date
  std::vector<ProductRow> by_product;  // largest line total first, then label, then id
  std::vector<CashierRow> by_cashier;  // largest revenue first, then name, then id
  std::vector<MethodRow> by_method;    // always cash, momo, bank, credit
  std::int64_t cart_discounts_pesewas = 0;
  std::int64_t revenue_pesewas = 0;
  TAVRO_JSON_FIELDS(by_day, by_product, by_cashier, by_method, cart_discounts_pesewas, revenue_pesewas);
};

// ---------------------------------------------------------------------------
// Profit.

struct CategoryRow {
  std::string category_id;
  std::string name;  // the category's name now
  std::int64_t amount_pesewas = 0;
  TAVRO_JSON_FIELDS(category_id, name, amount_pesewas);
};

struct ProfitReport {
  std::int64_t revenue_pesewas = 0;
  std::int64_t cogs_pesewas = 0;
  std::int64_t gross_profit_pesewas = 0;
  std::int64_t expenses_pesewas = 0;
  std::int64_t net_profit_pesewas = 0;
  // Shown beside the profit, never taken off it.
  std::int64_t drawings_pesewas = 0;
  std::vector<CategoryRow> expenses_by_category;  // largest first, then name, then id
  TAVRO_JSON_FIELDS(revenue_pesewas, cogs_pesewas, gross_profit_pesewas, expenses_pesewas, net_profit_pesewas,
                    drawings_pesewas, expenses_by_category);
};

// ---------------------------------------------------------------------------
// Voids and adjustments.

struct VoidRow {
  std::string date;  // YYYY-MM-DD
  std::string time;  // HH:MM, local
  std::string kind;  // sale_void, collection_void, supplier_payment_void, expense_void,
                     // drawing_void, stock_adjustment, stock_damage, credit_override
  std::string ref;
  std::string user_name;
  std::string reason;
  std::optional<std::int64_t> amount_pesewas;  // none for stock and credit-override rows
  std::optional<std::int64_t> qty_milli;       // stock rows only, signed
  std::string detail;
  TAVRO_JSON_FIELDS(date, time, kind, ref, user_name, reason, amount_pesewas, qty_milli, detail);
};

// ---------------------------------------------------------------------------
// The dashboard: today at a glance.

struct Dashboard {
  std::string date;
  std::vector<MethodRow> sales_by_method;  // cash, momo, bank, credit: an object in JSON
  std::int64_t sales_count = 0;
  std::int64_t gross_profit_pesewas = 0;
  std::int64_t low_stock_count = 0;
  std::int64_t debtors_total_pesewas = 0;
  std::int64_t debtors_count = 0;
  std::string cash_up_status;  // not_closed, closed or reopened
  std::optional<std::int64_t> cash_up_variance_cash;
};

// The replies: the declared fields, in their order; every list is an
// array, an empty one included.
nlohmann::ordered_json ToJSON(const SalesReport& r);
nlohmann::ordered_json ToJSON(const ProfitReport& r);
nlohmann::ordered_json ToJSON(const VoidRow& r);
// Written by hand: sales_by_method is an object keyed by the methods.
nlohmann::ordered_json ToJSON(const Dashboard& d);

// Built once per start-up pass; holds nothing between requests.
struct Service {
  db::Pool& pool;
  const Clock& clock;
  const stock::Service& stock;
  const customers::Service& customers;
  // The supplier accounts; without them the creditors report fails.
  const purchases::Service* suppliers = nullptr;

  Result<SalesReport> Sales(std::string_view from, std::string_view to) const;
  Result<ProfitReport> Profit(std::string_view from, std::string_view to) const;
  Result<std::vector<VoidRow>> Voids(std::string_view from, std::string_view to) const;
  // Active customers who owe, largest balance first.
  Result<std::vector<customers::Customer>> Debtors() const;
  // Active suppliers the shop owes, largest balance first.
  Result<std::vector<purchases::Supplier>> Creditors() const;
  Result<reports::Dashboard> Dashboard() const;
};

}  // namespace tavro::reports
