#include <nlohmann/json.hpp>

#include "base/instant.hpp"
#include "reports/reports.hpp"

namespace tavro::reports {
namespace {

using nlohmann::ordered_json;

template <class T>
ordered_json opt(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Every list is an array, an empty one included.
template <class T, class F>
ordered_json list(const std::vector<T>& items, F&& row) {
  ordered_json out = ordered_json::array();
  for (const T& item : items) out.push_back(row(item));
  return out;
}

}  // namespace

ordered_json ToJSON(const SalesReport& r) {
  ordered_json j;
  j["by_day"] = list(r.by_day, [](const DayRow& d) {
    return ordered_json{{"date", d.date},
                        {"sales", d.sales},
                        {"revenue_pesewas", d.revenue_pesewas},
                        {"cogs_pesewas", d.cogs_pesewas},
                        {"gross_profit_pesewas", d.gross_profit_pesewas}};
  });
  j["by_product"] = list(r.by_product, [](const ProductRow& p) {
    return ordered_json{{"variant_id", p.variant_id},
                        {"label", p.label},
                        {"base_qty_milli", p.base_qty_milli},
                        {"line_total_pesewas", p.line_total_pesewas},
                        {"cogs_pesewas", p.cogs_pesewas}};
  });
  j["by_cashier"] = list(r.by_cashier, [](const CashierRow& c) {
    return ordered_json{{"cashier_id", c.cashier_id},
                        {"name", c.name},
                        {"sales", c.sales},
                        {"revenue_pesewas", c.revenue_pesewas}};
  });
  j["by_method"] = list(r.by_method, [](const MethodRow& m) {
    return ordered_json{{"method", m.method}, {"amount_pesewas", m.amount_pesewas}};
  });
  j["cart_discounts_pesewas"] = r.cart_discounts_pesewas;
  j["revenue_pesewas"] = r.revenue_pesewas;
  return j;
}

ordered_json ToJSON(const ProfitReport& r) {
  ordered_json j;
  j["revenue_pesewas"] = r.revenue_pesewas;
  j["cogs_pesewas"] = r.cogs_pesewas;
  j["gross_profit_pesewas"] = r.gross_profit_pesewas;
  j["expenses_pesewas"] = r.expenses_pesewas;
  j["net_profit_pesewas"] = r.net_profit_pesewas;
  j["drawings_pesewas"] = r.drawings_pesewas;
  j["expenses_by_category"] = list(r.expenses_by_category, [](const CategoryRow& c) {
    return ordered_json{
        {"category_id", c.category_id}, {"name", c.name}, {"amount_pesewas", c.amount_pesewas}};
  });
  return j;
}

ordered_json ToJSON(const VoidRow& r) {
  ordered_json j;
  j["date"] = r.date;
  j["time"] = r.time;
  j["kind"] = r.kind;
  j["ref"] = r.ref;
  j["user_name"] = r.user_name;
  j["reason"] = r.reason;
  j["amount_pesewas"] = opt(r.amount_pesewas);
  j["qty_milli"] = opt(r.qty_milli);
  j["detail"] = r.detail;
  return j;
}

ordered_json ToJSON(const Dashboard& d) {
  ordered_json by_method = ordered_json::object();
  for (const MethodRow& m : d.sales_by_method) by_method[m.method] = m.amount_pesewas;
  ordered_json j;
  j["date"] = d.date;
  j["sales_by_method"] = std::move(by_method);
  j["sales_count"] = d.sales_count;
  j["gross_profit_pesewas"] = d.gross_profit_pesewas;
  j["low_stock_count"] = d.low_stock_count;
  j["debtors_total_pesewas"] = d.debtors_total_pesewas;
  j["debtors_count"] = d.debtors_count;
  j["cash_up_status"] = d.cash_up_status;
  j["cash_up_variance_cash"] = opt(d.cash_up_variance_cash);
  return j;
}

}  // namespace tavro::reports
