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
  bool auto_print = false;
  TAVRO_JSON_FIELDS(kind, address, queue, auto_print);
};

Result<api::Reply> get(Service& svc, httpx::Request&) {
  api::Reply w;
  auto cfg = TRY(svc.GetConfig());
  httpx::WriteJSON(w, 200, ToJSON(cfg));
  return w;
}

Result<api::Reply> put(Service& svc, httpx::Request& r) {
  api::Reply w;
  auto body = TRY(httpx::DecodeJSON<ConfigBody>(r));
  const users::User* u = users::FromContext(r);
  auto cfg = TRY(svc.SetConfig(u ? u->id : "", body.kind, body.address, body.queue, body.auto_print));
  httpx::WriteJSON(w, 200, ToJSON(cfg));
  return w;
}

Result<api::Reply> queues(Service&, httpx::Request&) {
  api::Reply w;
  auto names = TRY_WRAP(platform::PrinterQueues(), "printer queues");
  nlohmann::ordered_json out;
  out["queues"] = nlohmann::ordered_json::array();
  for (const std::string& n : names) out["queues"].push_back(n);
  httpx::WriteJSON(w, 200, out);
  return w;
}

Result<api::Reply> test(Service& svc, httpx::Request&) {
  api::Reply w;
  TRY(svc.Test());
  httpx::WriteJSON(w, 200, nlohmann::ordered_json{{"printed", true}});
  return w;
}

}  // namespace

void Handler::Routes(api::Router& r) const {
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
