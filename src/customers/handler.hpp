// The customer routes of the JSON API, mounted on the signed-in part of /api:
//
//   GET  /customers                            every role (?q=&debtors=1&inactive=1)
//   POST /customers                            every role; cashiers set no limit
//   GET  /customers/collections/{id}/receipt   every role; {text, width_mm}
//   POST /customers/collections/{id}/print     every role; the slip to the printer
//   GET  /customers/{id}                       every role
//   PUT  /customers/{id}                       every role; cashiers keep the limit
//   GET  /customers/{id}/statement             every role
//   GET  /customers/{id}/open-sales            every role
//   POST /customers/{id}/payments              every role; Idempotency-Key; 201, replay 200
//   POST /customers/{id}/deactivate            owner, manager; empty body
//   POST /customers/collections/{id}/void      owner, manager; {reason}
//   POST /customers/{id}/payback               owner, manager; Idempotency-Key; 201, replay 200
//
// A cashier gets the slip of a collection they took, or of anyone's taken
// today; any other is answered as missing.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/router.hpp"
#include "customers/customers.hpp"

namespace tavro::customers {

// What a collection slip prints of the shop, from the point-of-sale settings.
struct ShopInfo {
  std::string shop_name;
  std::string shop_phone;
  std::int64_t receipt_width = 80;  // mm: 58 or 80
  std::string receipt_footer;
};
using ShopInfoFunc = std::function<Result<ShopInfo>()>;

// Where slips are printed: one job at a time, or a failure answered as it
// comes.
class Printer {
 public:
  virtual ~Printer() = default;
  virtual Result<void> Print(std::stop_token stop, std::string_view text) = 0;
};

struct Handler {
  // All must outlive the router the routes are mounted on. Without shop
  // details a slip has none; without a printer, printing answers that none
  // is set up.
  const Service& svc;
  ShopInfoFunc shop = {};
  Printer* printer = nullptr;

  void Routes(api::Router& r) const;
};

}  // namespace tavro::customers
