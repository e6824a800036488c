// The areas of the API, one entry each, in the order they mount.
#include "api/middleware.hpp"
#include "app/services.hpp"
#include "backup/handler.hpp"
#include "cashup/handler.hpp"
#include "catalogue/handler.hpp"
#include "customers/handler.hpp"
#include "expenses/handler.hpp"
#include "printer/handler.hpp"
#include "purchases/handler.hpp"
#include "reports/handler.hpp"
#include "sales/handler.hpp"
#include "stock/handler.hpp"
#include "system/handler.hpp"
#include "update/handler.hpp"
#include "users/handler.hpp"

namespace tavro::app {

// The lambdas capture this, so the Services object must stay in place for as long as the areas may
// be mounted. Most build their handler as a temporary that is gone once the lambda returns, so a
// route must not keep a reference to it.
std::vector<server::Area> Services::Areas() {
  using R = api::Router;
  // Built once and copied into the four lambdas of its entry below, because this local ends with
  // the function and a reference to it would dangle.
  const backup::Handler backup(wiring.backups, wiring.restart, &wiring.cloud);
  return {
      {.open = [this](R& r) { setup::Handler(setup, users).Routes(r, api::LoopbackOnly); }},
      {.open = [this](R& r) { users::Handler(users).PublicRoutes(r); },
       .staff = [this](R& r) { users::Handler(users).Routes(r); }},
      {.staff = [this](R& r) { catalogue::Handler(catalogue).Routes(r); }},
      {.staff = [this](R& r) { stock::Handler{stock}.Routes(r); }},
      {.staff = [this](R& r) { inventory::Handler(inventory).Routes(r); }},
      {.staff =
           [this](R& r) {
             // Sales and customers are both given the address of the same receipt printer, so
             // receipts and collection slips share one adapter.
             sales::Handler{sales, &receipt_printer}.Routes(r);
           }},
      {.staff =
           [this](R& r) {
             // The shop details come from the sales service, so that slips and receipts show the
             // same settings.
             customers::Handler{customers, ShopInfoOf(sales), &receipt_printer}.Routes(r);
           }},
      {.staff = [this](R& r) { printer::Handler{printer}.Routes(r); }},
      {.staff = [this](R& r) { purchases::Handler{purchases}.Routes(r); }},
      {.staff = [this](R& r) { expenses::Handler{expenses}.Routes(r); }},
      {.staff = [this](R& r) { cashup::Handler{cashup}.Routes(r); }},
      {.staff = [this](R& r) { reports::Handler{reports}.Routes(r); }},
      {.staff = [this](R& r) { system::NewHandler(system).Routes(r); }},
      {.staff = [this](R& r) { update::Handler(wiring.updates).Routes(r); }},
      {.staff = [backup](R& r) { backup.Routes(r); },
       .setting_up = [backup](R& r) { backup.SetupRoutes(r); },
       .uploads = [backup](R& r) { backup.UploadRoutes(r); },
       .setting_up_uploads = [backup](R& r) { backup.SetupUploadRoutes(r); }},
  };
}

}  // namespace tavro::app
