#include <nlohmann/json.hpp>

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

    g.Post("/products", [svc](httpx::Request& r, httpx::Response& w) {
      auto body = httpx::DecodeJSON<NewProduct>(r);
      if (!body) return httpx::WriteError(w, r, body.error());
      auto created = svc->CreateProduct(users::ActorOf(r).id, *body);
      if (!created) return httpx::WriteError(w, r, created.error());
      httpx::WriteJSON(w, 201, nlohmann::ordered_json(*created));
    });

    g.Get("/import/template.csv", [](httpx::Request&, httpx::Response& w) {
      w.status = 200;
      w.SetHeader("Content-Type", "text/csv; charset=utf-8");
      w.SetHeader("Content-Disposition", "attachment; filename=\"" + std::string(kImportTemplateName) + "\"");
      w.body = ImportTemplate();
    });

    // Problems of the file are answered 200 inside the result, so the
    // screen can show them on their cells.
    g.Post("/import/catalogue", [svc](httpx::Request& r, httpx::Response& w) {
      auto body = httpx::DecodeJSON<ImportRequest>(r);
      if (!body) return httpx::WriteError(w, r, body.error());
      auto result = svc->Import(users::ActorOf(r).id, body->csv, body->dry_run);
      if (!result) return httpx::WriteError(w, r, result.error());
      httpx::WriteJSON(w, 200, nlohmann::ordered_json(*result));
    });
  });
}

}  // namespace tavro::inventory
