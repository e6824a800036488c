// The services of one start-up pass, each built once, in the order they
// call each other, and the areas of the API mounted from them (areas.cpp).
// Adding an area: its service here, its line in the list of areas.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/adapters.hpp"
#include "backup/backup.hpp"
#include "backup/cloud.hpp"
#include "base/clock.hpp"
#include "cashup/service.hpp"
#include "catalogue/service.hpp"
#include "config/config.hpp"
#include "control/control.hpp"
#include "customers/customers.hpp"
#include "db/pool.hpp"
#include "expenses/expenses.hpp"
#include "inventory/inventory.hpp"
#include "printer/printer.hpp"
#include "purchases/purchases.hpp"
#include "reports/reports.hpp"
#include "sales/service.hpp"
#include "server/server.hpp"
#include "setup/setup.hpp"
#include "stock/stock.hpp"
#include "system/deps.hpp"
#include "update/checker.hpp"
#include "users/service.hpp"

namespace tavro::app {

// What the services are built from; all of it outlives them.
struct Wiring {
  std::string data_dir;
  db::Pool& pool;
  const Clock& clock;
  const config::Config& config;
  int port = 0;  // the one the server listens on
  backup::Service& backups;
  backup::Uploader& cloud;
  std::string control_token;  // handed by the launcher; empty: control.token's
  update::Checker& updates;
  // The pass's hooks: each only signals, never waits.
  std::function<void()> restart;
  std::function<void()> quit;
};

struct Services {
  explicit Services(const Wiring& w);
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // The areas of the API, in the order they mount, and the gates of their
  // groups.
  std::vector<server::Area> Areas();
  server::Gates Gates();
  // Mounts the control channel under /api/control.
  void ControlRoutes(api::Router& r) const;

  Wiring wiring;
  users::Service users;
  setup::Service setup;
  catalogue::Service catalogue;
  stock::Service stock;
  inventory::Service inventory;
  customers::Service customers;
  purchases::Service purchases;
  expenses::Service expenses;
  printer::Service printer;
  cashup::Service cashup;
  SaleCustomers sale_customers;
  sales::Service sales;
  ReceiptPrinter receipt_printer;
  reports::Service reports;
  system::Deps system;
  control::Handler control;
};

}  // namespace tavro::app
