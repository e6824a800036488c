#include <nlohmann/json.hpp>

#include "api/kit.hpp"
#include "httpx/decode.hpp"
#include "httpx/json.hpp"
#include "inventory/inventory.hpp"
#include "inventory/requests.hpp"
#include "users/auth.hpp"

namespace tavro::inventory {

void Handler::Routes(api::Router& router) {
  // The route holds the service, not this handler, so the handler need not
  // outlive the router built from it.
  const Service* svc = &svc_;
  router.Group([svc](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));

    g.Post("/products", api::Handle([svc](httpx::Request& r) -> Result<api::Reply> {
             auto body = TRY(httpx::DecodeJSON<NewProduct>(r));
             auto created = TRY(svc->CreateProduct(users::ActorOf(r).id, body));
             return api::JSONReply(201, nlohmann::ordered_json(created));
           }));

    g.Get("/import/template.csv", api::Handle([](httpx::Request&) -> Result<api::Reply> {
            api::Reply w;
            w.status = 200;
            w.SetHeader("Content-Type", "text/csv; charset=utf-8");
            w.SetHeader("Content-Disposition",
                        "attachment; filename=\"" + std::string(kImportTemplateName) + "\"");
            w.body = ImportTemplate();
            return w;
          }));

    // Problems of the file are answered 200 inside the result, so the
    // screen can show them on their cells.
    g.Post("/import/catalogue", api::Handle([svc](httpx::Request& r) -> Result<api::Reply> {
             auto body = TRY(httpx::DecodeJSON<ImportRequest>(r));
             auto result = TRY(svc->Import(users::ActorOf(r).id, body.csv, body.dry_run));
             return api::JSONReply(200, nlohmann::ordered_json(result));
           }));
  });
}

}  // namespace tavro::inventory
