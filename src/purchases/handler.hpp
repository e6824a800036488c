// The purchasing routes of the JSON API, mounted on the signed-in part of
// /api, all for owners and managers (a cashier gets the role guard's 403):
//
//   GET  /suppliers                      ?q=&creditors=1&inactive=1
//   POST /suppliers                      {name, phone}
//   GET  /suppliers/{id}
//   PUT  /suppliers/{id}                 {name, phone}
//   POST /suppliers/{id}/deactivate      empty body
//   GET  /suppliers/{id}/statement
//   POST /suppliers/{id}/payments        Idempotency-Key; NewSupplierPayment
//   POST /supplier-payments/{id}/void    {reason}
//   GET  /purchases                      ?supplier_id=&from=&to=
//   GET  /purchases/{id}
//   POST /purchases                      Idempotency-Key; NewPurchase
#pragma once

#include "api/router.hpp"
#include "purchases/purchases.hpp"

namespace tavro::purchases {

void Routes(api::Router& r, const Service& svc);
using Handler = api::ServiceHandler<const Service, Routes>;

}  // namespace tavro::purchases
