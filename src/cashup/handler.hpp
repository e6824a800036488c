// The cash-up routes of the JSON API, mounted on the signed-in part of /api:
//
//   GET  /cashups/today          every role
//   GET  /cashups/{date}         every role; cashiers today only
//   POST /cashups/{date}/close   every role; cashiers today only
//   GET  /cashups?from=&to=      owner, manager
//   POST /cashups/{date}/reopen  owner
//   GET  /cashup-settings        owner
//   PUT  /cashup-settings        owner
#pragma once

#include "api/router.hpp"
#include "cashup/service.hpp"

namespace tavro::cashup {

void Routes(api::Router& r, const Service& svc);
using Handler = api::ServiceHandler<const Service, Routes>;

}  // namespace tavro::cashup
