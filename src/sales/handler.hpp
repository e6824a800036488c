// The selling routes of the JSON API, mounted on the signed-in part of /api:
//
//   GET  /pos/catalogue          every role; entity tag, 304 on If-None-Match
//   GET  /pos/settings           every role; with the printer's state
//   POST /sales                  every role; Idempotency-Key; 201, replay 200
//   GET  /sales                  every role; a cashier gets today's own only
//   GET  /sales/{id}             every role; a cashier only their own
//   GET  /sales/{id}/receipt     every role; {text, width_mm}
//   POST /sales/{id}/print       every role; the receipt to the printer
//   GET  /held-carts             every role; a cashier sees their own
//   POST /held-carts             every role; {label, payload}
//   POST /held-carts/{id}/take   every role
//   PUT  /pos/settings           owner
//   POST /sales/{id}/void        owner, manager; {reason, refund_method}
//
// Costs are left out of every sale answered to a cashier.
#pragma once

#include <stop_token>
#include <string_view>

#include "api/router.hpp"
#include "base/error.hpp"
#include "sales/service.hpp"

namespace tavro::sales {

// Where receipts are printed: one job at a time, or a failure that the
// print route answers as it comes.
class Printer {
 public:
  virtual ~Printer() = default;
  virtual Result<void> Print(std::stop_token stop, std::string_view text) = 0;
};

struct Handler {
  // Both must outlive the router the routes are mounted on. Without a
  // printer, printing answers that none is set up.
  const Service& svc;
  Printer* printer = nullptr;

  void Routes(api::Router& r) const;
};

}  // namespace tavro::sales
