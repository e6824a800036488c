// The printer routes of the JSON API, mounted on the signed-in part of /api;
// for the owner only:
//
//   GET  /printer          the configuration
//   PUT  /printer          store a configuration; answers the stored one
//   GET  /printer/queues   {"queues": [...]}: this computer's printer queues
//   POST /printer/test     print the test page; {"printed": true}
#pragma once

#include "api/router.hpp"
#include "printer/printer.hpp"

namespace tavro::printer {

void Routes(api::Router& r, Service& svc);
using Handler = api::ServiceHandler<Service, Routes>;

}  // namespace tavro::printer
