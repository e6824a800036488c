// The one HTTP handler the server serves: the global middleware, the
// loopback-only control channel, the JSON API under /api and, for every
// other path, the web screen.
#pragma once

#include <functional>
#include <string>

#include "api/router.hpp"
#include "httpx/http.hpp"

namespace tavro::api {

// What the router is built from, once per server start. LAN mode and the
// optional parts are fixed for the life of the router built from it.
struct Deps {
  std::string instance_id;  // answered by the health route
  std::string boot;         // this start's boot id, answered by the health route
  bool lan_mode = false;    // decides which Host headers are accepted

  // One field per area joins here, in this order, as the areas arrive:
  // users, setup, catalogue, stock, inventory, sales, customers, printer
  // (may be absent), purchases, expenses, cash-up, reports, system, update
  // (may be absent), backup, cloud (may be absent).

  // Mounts the control channel on the router it is given (a loopback-only
  // group at the root); may be empty.
  std::function<void(Router&)> control;
  // The web screen, for every path outside /api and every method; may be empty.
  httpx::Handler ui;
};

Handler NewRouter(const Deps& deps);

}  // namespace tavro::api
