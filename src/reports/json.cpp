/*
 * Turns the report records into ordered JSON: the sales, profit and void replies come from one
 * macro, the dashboard's is put together by hand in a fixed key order.
 */
#include "httpx/encode.hpp"
#include "reports/reports.hpp"

namespace tavro::reports {

using nlohmann::ordered_json;

TAVRO_JSON_REPLY(SalesReport)
TAVRO_JSON_REPLY(ProfitReport)
TAVRO_JSON_REPLY(VoidRow)

ordered_json ToJSON(const Dashboard& d) {
  // Starting from object() makes an empty method list come out as {} and not null.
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
  j["cash_up_variance_cash"] = httpx::EncodeValue(d.cash_up_variance_cash);
  return j;
}

}  // namespace tavro::reports
