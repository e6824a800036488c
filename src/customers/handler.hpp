// The customer routes of the JSON API, mounted on the signed-in part of /api:
//
//   GET  /customers                   every role (?q=&debtors=1&inactive=1)
//   POST /customers                   every role; cashiers set no limit
//   GET  /customers/{id}              every role
//   PUT  /customers/{id}              every role; cashiers keep the limit
//   GET  /customers/{id}/statement    every role
//   GET  /customers/{id}/open-sales   every role
//   POST /customers/{id}/deactivate   owner, manager; empty body
#pragma once

#include "api/router.hpp"
#include "customers/customers.hpp"

namespace tavro::customers {

struct Handler {
  // Must outlive the router the routes are mounted on.
  const Service& svc;

  void Routes(api::Router& r) const;
};

}  // namespace tavro::customers
