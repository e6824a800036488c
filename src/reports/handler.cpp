/*
 * Serves the report and dashboard routes, each handler reading its query, asking the service for
 * the result and answering as JSON or, for the reports, as a CSV download. A failed step returns
 * its error through TRY before any reply is built from the data. Most reports share one helper
 * that picks the form; sales chooses for itself, because its table depends on a view that can be
 * refused.
 */
#include "reports/handler.hpp"

#include <nlohmann/json.hpp>

#include "api/kit.hpp"
#include "cashup/date.hpp"
#include "httpx/json.hpp"
#include "reports/internal.hpp"
#include "users/auth.hpp"

namespace tavro::reports {
namespace {

using nlohmann::ordered_json;

// The match is exact: a missing format or any other value, "CSV" included, gets JSON.
bool wantsCSV(const httpx::Request& r) { return r.Query("format").value_or("") == "csv"; }

// The report as JSON, or with ?format=csv as the download `file`; only the
// form asked for is made.
template <class JSONOf, class TableOf>
api::Reply JSONOrCSV(const httpx::Request& r, std::string_view file, const JSONOf& json,
                     const TableOf& table) {
  if (!wantsCSV(r)) return api::JSONReply(200, json());
  api::Reply w;
  csv::Write(w, file, table());
  return w;
}

Result<Range> rangeOf(const Service& svc, const httpx::Request& r) {
  return ParseRange(r.Query("from").value_or(""), r.Query("to").value_or(""), svc.clock.Now());
}

Result<api::Reply> sales(const Service& svc, httpx::Request& r) {
  api::Reply w;
  auto range = TRY(rangeOf(svc, r));
  // This local does not hide the csv namespace below, because a name before :: is never looked up
  // as a variable.
  const bool csv = wantsCSV(r);
  std::string view = r.Query("view").value_or("");
  if (view.empty()) view = "day";
  // The view is refused before anything is read.
  if (csv) {
    // A trial run on an empty report, made only for its error: an unknown view fails here without
    // the cost of computing the sales. JSON requests skip it, since their answer holds the whole
    // report and ignores the view.
    if (auto check = detail::SalesCSV(view, SalesReport{}); !check) return Fail(check.error());
  }
  auto report = TRY(svc.Sales(range.from, range.to));
  if (!csv) {
    httpx::WriteJSON(w, 200, ToJSON(report));
    return w;
  }
  auto table = TRY(detail::SalesCSV(view, report));
  csv::Write(w, csv::FileName("sales-" + view, range.from, range.to), table);
  return w;
}

Result<api::Reply> profit(const Service& svc, httpx::Request& r) {
  auto range = TRY(rangeOf(svc, r));
  auto report = TRY(svc.Profit(range.from, range.to));
  // The lambdas hold the report by reference, which works because the helper calls one of them
  // before this function returns.
  return JSONOrCSV(
      r, csv::FileName("profit", range.from, range.to), [&] { return ToJSON(report); },
      [&] { return detail::ProfitCSV(report); });
}

Result<api::Reply> voids(const Service& svc, httpx::Request& r) {
  auto range = TRY(rangeOf(svc, r));
  auto rows = TRY(svc.Voids(range.from, range.to));
  return JSONOrCSV(
      r, csv::FileName("voids", range.from, range.to), [&] { return api::JSONArray(rows); },
      [&] { return detail::VoidsCSV(rows); });
}

// The reports of today's state: the file name carries today twice.
std::string todaysFile(const Service& svc, std::string_view word) {
  // The clock is read once, so both dates in the name agree even when the request runs across
  // midnight.
  const std::string today = cashup::LocalDate(svc.clock.Now());
  return csv::FileName(word, today, today);
}

Result<api::Reply> stockReport(const Service& svc, httpx::Request& r) {
  // Only low=1 turns the filter on; "true" or an empty value lists the stock unfiltered.
  auto report = TRY(svc.stock.List("", "", r.Query("low").value_or("") == "1"));
  return JSONOrCSV(
      r, todaysFile(svc, "stock"), [&] { return stock::ToJSON(report); },
      [&] { return detail::StockCSV(report); });
}

Result<api::Reply> debtors(const Service& svc, httpx::Request& r) {
  auto list = TRY(svc.Debtors());
  return JSONOrCSV(
      r, todaysFile(svc, "debtors"), [&] { return api::JSONArray(list); },
      [&] { return detail::DebtorsCSV(list); });
}

Result<api::Reply> creditors(const Service& svc, httpx::Request& r) {
  auto list = TRY(svc.Creditors());
  return JSONOrCSV(
      r, todaysFile(svc, "creditors"), [&] { return api::JSONArray(list); },
      [&] { return detail::CreditorsCSV(list); });
}

Result<api::Reply> dashboard(const Service& svc, httpx::Request&) {
  return api::JSONReply(200, ToJSON(TRY(svc.Dashboard())));
}

}  // namespace

void Routes(api::Router& router, const Service& svc) {
  // Handlers are bound to the service's address, so the service has to outlive the router.
  const Service* s = &svc;
  router.Group([&](api::Router& g) {
    // The role check belongs to the group, so a new report route has to be added inside it to be
    // covered.
    g.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));
    g.Get("/reports/sales", api::Bind(s, sales));
    g.Get("/reports/profit", api::Bind(s, profit));
    g.Get("/reports/stock", api::Bind(s, stockReport));
    g.Get("/reports/debtors", api::Bind(s, debtors));
    g.Get("/reports/creditors", api::Bind(s, creditors));
    g.Get("/reports/voids", api::Bind(s, voids));
    g.Get("/dashboard", api::Bind(s, dashboard));
  });
}

}  // namespace tavro::reports
