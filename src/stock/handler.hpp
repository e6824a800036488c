// The stock routes of the JSON API, mounted on the signed-in part of /api:
//
//   GET  /stock                    every role; costs left out for cashiers
//   POST /stock/opening            owner, manager
//   POST /stock/adjustments        owner, manager
//   GET  /variants/{id}/movements  owner, manager (?limit=&before=)
//   POST /stock/rebuild            owner
#pragma once

#include "api/router.hpp"
#include "stock/stock.hpp"

namespace tavro::stock {

void Routes(api::Router& r, const Service& svc);
using Handler = api::ServiceHandler<const Service, Routes>;

}  // namespace tavro::stock
