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

Result<api::Reply> sales(const Service& svc, httpx::Request& r) {
  api::Reply w;
  auto range = TRY(rangeOf(svc, r));
  const bool csv = wantsCSV(r);
  std::string view = r.Query("view").value_or("");
  if (view.empty()) view = "day";
  // The view is refused before anything is read.
  if (csv) {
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
  api::Reply w;
  auto range = TRY(rangeOf(svc, r));
  auto report = TRY(svc.Profit(range.from, range.to));
  if (!wantsCSV(r)) {
    httpx::WriteJSON(w, 200, ToJSON(report));
    return w;
  }
  csv::Write(w, csv::FileName("profit", range.from, range.to), detail::ProfitCSV(report));
  return w;
}

Result<api::Reply> voids(const Service& svc, httpx::Request& r) {
  api::Reply w;
  auto range = TRY(rangeOf(svc, r));
  auto rows = TRY(svc.Voids(range.from, range.to));
  if (!wantsCSV(r)) {
    httpx::WriteJSON(w, 200, api::JSONArray(rows));
    return w;
  }
  csv::Write(w, csv::FileName("voids", range.from, range.to), detail::VoidsCSV(rows));
  return w;
}

// The reports of today's state: the file name carries today twice.
std::string todaysFile(const Service& svc, std::string_view word) {
  const std::string today = cashup::LocalDate(svc.clock.Now());
  return csv::FileName(word, today, today);
}

Result<api::Reply> stockReport(const Service& svc, httpx::Request& r) {
  api::Reply w;
  auto report = TRY(svc.stock.List("", "", r.Query("low").value_or("") == "1"));
  if (!wantsCSV(r)) {
    httpx::WriteJSON(w, 200, stock::ToJSON(report));
    return w;
  }
  csv::Write(w, todaysFile(svc, "stock"), detail::StockCSV(report));
  return w;
}

Result<api::Reply> debtors(const Service& svc, httpx::Request& r) {
  api::Reply w;
  auto list = TRY(svc.Debtors());
  if (!wantsCSV(r)) {
    httpx::WriteJSON(w, 200, api::JSONArray(list));
    return w;
  }
  csv::Write(w, todaysFile(svc, "debtors"), detail::DebtorsCSV(list));
  return w;
}

Result<api::Reply> creditors(const Service& svc, httpx::Request& r) {
  api::Reply w;
  auto list = TRY(svc.Creditors());
  if (!wantsCSV(r)) {
    httpx::WriteJSON(w, 200, api::JSONArray(list));
    return w;
  }
  csv::Write(w, todaysFile(svc, "creditors"), detail::CreditorsCSV(list));
  return w;
}

Result<api::Reply> dashboard(const Service& svc, httpx::Request&) {
  return api::JSONReply(200, ToJSON(TRY(svc.Dashboard())));
}

}  // namespace

void Routes(api::Router& router, const Service& svc) {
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
