#include "server/server.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/middleware.hpp"
#include "apperr/apperr.hpp"
#include "backup/handler.hpp"
#include "cashup/handler.hpp"
#include "catalogue/handler.hpp"
#include "customers/handler.hpp"
#include "expenses/handler.hpp"
#include "httpx/json.hpp"
#include "inventory/inventory.hpp"
#include "printer/handler.hpp"
#include "purchases/handler.hpp"
#include "reports/handler.hpp"
#include "sales/handler.hpp"
#include "setup/setup.hpp"
#include "stock/handler.hpp"
#include "system/handler.hpp"
#include "users/handler.hpp"
#include "users/users.hpp"
#include "version/version.hpp"

namespace tavro::server {

using namespace api;  // the router and its middleware
namespace {

const apperr::Error& ErrNoEndpoint() {
  static const apperr::Error e = apperr::NotFound("not_found", "No such endpoint.");
  return e;
}
const apperr::Error& ErrWrongMethod() {
  static const apperr::Error e =
      apperr::MethodNotAllowed("method_not_allowed", "That action isn't supported here.");
  return e;
}

Handler Health(const Deps& d) {
  // The answer never changes for the life of the router.
  auto body = std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json{
      {"app", "tavro"}, {"boot", d.boot}, {"instance", d.instance_id}, {"version", version::Version()}});
  return [body](httpx::Request&, httpx::Response& w) { httpx::WriteJSON(w, 200, *body); };
}

}  // namespace

Site NewRouter(const Deps& d) {
  Router root;
  root.Use(SecurityHeaders);
  root.Use(Recoverer);
  root.Use(HostGuard(d.lan_mode));

  // The launcher's channel: loopback only, and outside the /api groups, so
  // no JSON rule and no session.
  if (d.control) {
    root.Group([&](Router& g) {
      g.Use(LoopbackOnly);
      d.control(g);
    });
  }

  root.Route("/api", [&](Router& api) {
    // The backup handler, from the backup service, the system restart hook
    // and the cloud uploader.
    std::optional<backup::Handler> backups;
    if (d.backup) backups.emplace(*d.backup, d.system.restart, d.cloud);
    const bool staff = d.users && d.setup;

    // Raw backup files: the upload header, no JSON rule.
    api.Group([&](Router& up) {
      up.Use(RequireUploadHeader);
      if (!backups || !staff) return;
      up.Group([&](Router& g) {
        g.Use(LoopbackOnly);
        g.Use(d.setup->RequireNotSetUp());
        backups->SetupUploadRoutes(g);
      });
      up.Group([&](Router& g) {
        g.Use(d.users->RequireAuth());
        backups->UploadRoutes(g);
      });
    });

    api.Group([&](Router& js) {
      js.Use(RequireJSON);
      js.Get("/health", Health(d));
      // Without staff accounts there is nothing to sign in to (the router's
      // own tests build it bare).
      if (!d.users || !d.setup) return;
      setup::Handler(*d.setup, *d.users).Routes(js, LoopbackOnly);
      if (backups) {
        js.Group([&](Router& g) {
          g.Use(LoopbackOnly);
          g.Use(d.setup->RequireNotSetUp());
          backups->SetupRoutes(g);
        });
      }
      users::Handler(*d.users).PublicRoutes(js);
      js.Group([&](Router& in) {
        in.Use(d.users->RequireAuth());
        users::Handler(*d.users).Routes(in);
        if (d.catalogue) catalogue::Handler(*d.catalogue).Routes(in);
        if (d.stock) stock::Handler{*d.stock}.Routes(in);
        if (d.inventory) {
          in.Group([&](Router& g) {
            g.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));
            inventory::Handler(*d.inventory).Routes(g);
          });
        }
        if (d.sales) sales::Handler{*d.sales, d.sale_printer}.Routes(in);
        if (d.customers) {
          // Collection slips print the shop's details of the till's settings.
          customers::ShopInfoFunc shop;
          if (d.sales) {
            shop = [sales = d.sales]() -> Result<customers::ShopInfo> {
              const sales::POSSettings s = TRY(sales->ReadPOSSettings());
              return customers::ShopInfo{s.shop_name, s.shop_phone, s.receipt_width, s.receipt_footer};
            };
          }
          customers::Handler{*d.customers, std::move(shop), d.customer_printer}.Routes(in);
        }
        if (d.printer) {
          in.Group([&](Router& g) {
            g.Use(users::RequireRole({users::Role::Owner}));
            printer::Handler{*d.printer}.Routes(g);
          });
        }
        // Owners and managers: the purchasing routes guard their own group.
        if (d.purchases) purchases::Handler{*d.purchases}.Routes(in);
        if (d.expenses) expenses::Handler{*d.expenses}.Routes(in);
        if (d.cashup) cashup::Handler{*d.cashup}.Routes(in);
        if (d.reports) reports::Handler{*d.reports}.Routes(in);
        if (d.system.db) system::NewHandler(d.system).Routes(in);
        // Later: update Routes, when there is an update checker.
        if (backups) backups->Routes(in);
      });
    });

    api.NotFound([](httpx::Request& r, httpx::Response& w) { httpx::WriteError(w, r, ErrNoEndpoint()); });
    api.MethodNotAllowed(
        [](httpx::Request& r, httpx::Response& w) { httpx::WriteError(w, r, ErrWrongMethod()); });
  });

  if (d.ui) root.NotFound(d.ui);
  return Site{root.Build(), root.Streamed()};
}

}  // namespace tavro::server
