// The report routes of the JSON API, mounted on the signed-in part of /api
// as one group for owners and managers (anyone else: 403 before anything
// is read):
//
//   GET /reports/sales      ?from=&to=&format=csv&view=day|product|cashier|method
//   GET /reports/profit     ?from=&to=&format=csv
//   GET /reports/stock      ?low=1&format=csv
//   GET /reports/debtors    ?format=csv
//   GET /reports/creditors  ?format=csv
//   GET /reports/voids      ?from=&to=&format=csv
//   GET /dashboard
//
// Missing dates are today's. With format "csv" the answer is a download
// named tavro-<report>-<from>-to-<to>.csv (today twice for the stock,
// debtors and creditors); a report is computed whole before the first byte
// goes out, so an error is always a JSON error answer.
#pragma once

#include "api/router.hpp"
#include "reports/reports.hpp"

namespace tavro::reports {

void Routes(api::Router& r, const Service& svc);
using Handler = api::ServiceHandler<const Service, Routes>;

}  // namespace tavro::reports
