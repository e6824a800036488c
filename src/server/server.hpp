// The one HTTP handler the server serves: the global middleware, the
// loopback-only control channel, the JSON API under /api and, for every
// other path, the web screen.
#pragma once

#include <functional>
#include <string>

#include "api/router.hpp"
#include "httpx/http.hpp"
#include "system/deps.hpp"

namespace tavro::users {
class Service;
}
namespace tavro::setup {
class Service;
}
namespace tavro::catalogue {
struct Service;
}
namespace tavro::stock {
struct Service;
}
namespace tavro::inventory {
struct Service;
}
namespace tavro::sales {
struct Service;
class Printer;
}  // namespace tavro::sales
namespace tavro::customers {
struct Service;
class Printer;
}  // namespace tavro::customers
namespace tavro::expenses {
struct Service;
}
namespace tavro::cashup {
struct Service;
}
namespace tavro::purchases {
struct Service;
}
namespace tavro::printer {
class Service;
}
namespace tavro::backup {
class Service;
class Uploader;
}  // namespace tavro::backup
namespace tavro::reports {
struct Service;
}

namespace tavro::server {

using api::Handler;
using api::Router;

// What the router is built from, once per server start. LAN mode and the
// optional parts are fixed for the life of the router built from it.
struct Deps {
  std::string instance_id;  // answered by the health route
  std::string boot;         // this start's boot id, answered by the health route
  bool lan_mode = false;    // decides which Host headers are accepted

  // One service per area, built once per start-up pass; each must outlive
  // the router. Areas that arrive later join in this order: sales
  // (before customers), then purchases, expenses, cash-up,
  // reports, then after `system`: update (may be absent), backup, cloud
  // (may be absent). The printer may be absent (no printer routes).
  users::Service* users = nullptr;
  setup::Service* setup = nullptr;
  const catalogue::Service* catalogue = nullptr;
  const stock::Service* stock = nullptr;
  const inventory::Service* inventory = nullptr;
  const sales::Service* sales = nullptr;
  sales::Printer* sale_printer = nullptr;  // receipts of sales; may be absent
  const customers::Service* customers = nullptr;
  const purchases::Service* purchases = nullptr;
  const expenses::Service* expenses = nullptr;
  customers::Printer* customer_printer = nullptr;  // collection slips; may be absent
  printer::Service* printer = nullptr;
  const cashup::Service* cashup = nullptr;
  const reports::Service* reports = nullptr;
  system::Deps system;
  backup::Service* backup = nullptr;  // may be absent (the router's own tests)
  backup::Uploader* cloud = nullptr;  // may be absent: no cloud routes

  // Mounts the control channel on the router it is given (a loopback-only
  // group at the root); may be empty.
  std::function<void(Router&)> control;
  // The web screen, for every path outside /api and every method; may be empty.
  httpx::Handler ui;
};

// What the server serves: the handler, and which of its routes read their
// request bodies as streams (the raw backup uploads), for
// httpx::Server::Serve.
struct Site {
  Handler handler;
  httpx::StreamedBodies streamed;
};

Site NewRouter(const Deps& deps);

}  // namespace tavro::server
