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

bool wantsCSV(const httpx::Request& r) { return r.Query("format").value_or("") == "csv"; }

Result<Range> rangeOf(const Service& svc, const httpx::Request& r) {
  return ParseRange(r.Query("from").value_or(""), r.Query("to").value_or(""), svc.clock.Now());
}

void sales(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto range = rangeOf(svc, r);
  if (!range) return httpx::WriteError(w, r, range.error());
  const bool csv = wantsCSV(r);
  std::string view = r.Query("view").value_or("");
  if (view.empty()) view = "day";
  // The view is refused before anything is read.
  if (csv) {
    if (auto check = detail::SalesCSV(view, SalesReport{}); !check)
      return httpx::WriteError(w, r, check.error());
  }
  auto report = svc.Sales(range->from, range->to);
  if (!report) return httpx::WriteError(w, r, report.error());
  if (!csv) return httpx::WriteJSON(w, 200, ToJSON(*report));
  auto table = detail::SalesCSV(view, *report);
  if (!table) return httpx::WriteError(w, r, table.error());
  csv::Write(w, csv::FileName("sales-" + view, range->from, range->to), *table);
}

void profit(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto range = rangeOf(svc, r);
  if (!range) return httpx::WriteError(w, r, range.error());
  auto report = svc.Profit(range->from, range->to);
  if (!report) return httpx::WriteError(w, r, report.error());
  if (!wantsCSV(r)) return httpx::WriteJSON(w, 200, ToJSON(*report));
  csv::Write(w, csv::FileName("profit", range->from, range->to), detail::ProfitCSV(*report));
}

void voids(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto range = rangeOf(svc, r);
  if (!range) return httpx::WriteError(w, r, range.error());
  auto rows = svc.Voids(range->from, range->to);
  if (!rows) return httpx::WriteError(w, r, rows.error());
  if (!wantsCSV(r)) return httpx::WriteJSON(w, 200, api::JSONArray(*rows));
  csv::Write(w, csv::FileName("voids", range->from, range->to), detail::VoidsCSV(*rows));
}

// The reports of today's state: the file name carries today twice.
std::string todaysFile(const Service& svc, std::string_view word) {
  const std::string today = cashup::LocalDate(svc.clock.Now());
  return csv::FileName(word, today, today);
}

void stockReport(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto report = svc.stock.List("", "", r.Query("low").value_or("") == "1");
  if (!report) return httpx::WriteError(w, r, report.error());
  if (!wantsCSV(r)) return httpx::WriteJSON(w, 200, stock::ToJSON(*report));
  csv::Write(w, todaysFile(svc, "stock"), detail::StockCSV(*report));
}

void debtors(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto list = svc.Debtors();
  if (!list) return httpx::WriteError(w, r, list.error());
  if (!wantsCSV(r)) return httpx::WriteJSON(w, 200, api::JSONArray(*list));
  csv::Write(w, todaysFile(svc, "debtors"), detail::DebtorsCSV(*list));
}

void creditors(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto list = svc.Creditors();
  if (!list) return httpx::WriteError(w, r, list.error());
  if (!wantsCSV(r)) return httpx::WriteJSON(w, 200, api::JSONArray(*list));
  csv::Write(w, todaysFile(svc, "creditors"), detail::CreditorsCSV(*list));
}

void dashboard(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto d = svc.Dashboard();
  if (!d) return httpx::WriteError(w, r, d.error());
  httpx::WriteJSON(w, 200, ToJSON(*d));
}

}  // namespace

void Handler::Routes(api::Router& router) const {
  const Service* s = &svc;
  router.Group([&](api::Router& g) {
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
