// The expenses routes of the JSON API, mounted on the signed-in part of /api
// in two groups:
//
//   owner, manager:
//     GET  /expense-categories                   ?all=1 lists inactive ones too
//     GET  /expenses                             ?from=&to=&category_id=
//     POST /expenses                             Idempotency-Key; 201, a replay 200
//     POST /expenses/{id}/void                   {reason}
//   owner:
//     POST /expense-categories                   {name}; 201
//     PUT  /expense-categories/{id}              {name}
//     POST /expense-categories/{id}/deactivate   empty body
//     GET  /drawings                             ?from=&to=
//     POST /drawings                             Idempotency-Key; 201, a replay 200
//     POST /drawings/{id}/void                   {reason}
#pragma once

#include "api/router.hpp"
#include "expenses/expenses.hpp"

namespace tavro::expenses {

void Routes(api::Router& r, const Service& svc);
using Handler = api::ServiceHandler<const Service, Routes>;

}  // namespace tavro::expenses
