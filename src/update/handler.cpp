#include "update/handler.hpp"

#include <nlohmann/json.hpp>

#include "api/kit.hpp"
#include "httpx/json.hpp"
#include "users/auth.hpp"

namespace tavro::update {

void Handler::Routes(api::Router& r) const {
  Checker* c = &checker_;
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));
    g.Get("/system/update", api::Handle([c](httpx::Request&) -> Result<api::Reply> {
            return api::JSONReply(200, StatusJSON(c->Current()));
          }));
  });
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner}));
    // The check's failure is in the status's `error`; the answer waits for
    // the check, which ends early only when the server stops.
    g.Post("/system/update/check", api::Handle([c](httpx::Request&) -> Result<api::Reply> {
             return api::JSONReply(200, StatusJSON(c->Check(std::stop_token{}).status));
           }));
    // The server stops only once the client has the answer.
    g.Post("/system/update/install", api::Handle([c](httpx::Request&) -> Result<api::Reply> {
             api::Reply w;
             auto install = TRY(c->Install());
             httpx::WriteJSON(w, 202, {{"restarting", true}});
             w.after_sent = std::move(install);
             return w;
           }));
  });
}

}  // namespace tavro::update
