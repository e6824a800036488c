/*
 * Translates between HTTP and the printer service: a handler calls the service or the platform,
 * returns a failure through TRY and otherwise answers 200 with JSON. Routes binds the handlers in
 * one group, so a single role check covers them.
 */
#include "printer/handler.hpp"

#include <nlohmann/json.hpp>

#include "api/kit.hpp"
#include "httpx/decode.hpp"
#include "httpx/json.hpp"
#include "platform/printer.hpp"
#include "users/auth.hpp"

namespace tavro::printer {

namespace {

struct ConfigBody {
  std::string kind;
  std::string address;
  std::string queue;
  // Starts as false here, whereas Config starts as true.
  bool auto_print = false;
  TAVRO_JSON_FIELDS(kind, address, queue, auto_print);
};

Result<api::Reply> get(Service& svc, httpx::Request&) {
  return api::JSONReply(200, ToJSON(TRY(svc.GetConfig())));
}

Result<api::Reply> put(Service& svc, httpx::Request& r) {
  auto body = TRY(httpx::DecodeJSON<ConfigBody>(r));
  // May be null; the change is then recorded with an empty user id.
  const users::User* u = users::FromContext(r);
  return api::JSONReply(
      200, ToJSON(TRY(svc.SetConfig(u ? u->id : "", body.kind, body.address, body.queue, body.auto_print))));
}

Result<api::Reply> queues(Service&, httpx::Request&) {
  auto names = TRY_WRAP(platform::PrinterQueues(), "printer queues");
  nlohmann::ordered_json out;
  // Set up front so that a computer without queues answers an empty array, not a missing key.
  out["queues"] = nlohmann::ordered_json::array();
  for (const std::string& n : names) out["queues"].push_back(n);
  return api::JSONReply(200, out);
}

Result<api::Reply> test(Service& svc, httpx::Request&) {
  TRY(svc.Test());
  return api::JSONReply(200, nlohmann::ordered_json{{"printed", true}});
}

}  // namespace

void Routes(api::Router& r, Service& svc) {
  Service* s = &svc;
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner}));
    g.Get("/printer", api::Bind(s, get));
    g.Put("/printer", api::Bind(s, put));
    g.Get("/printer/queues", api::Bind(s, queues));
    g.Post("/printer/test", api::Bind(s, test));
  });
}

}  // namespace tavro::printer
