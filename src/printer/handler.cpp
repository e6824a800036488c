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

void get(Service& svc, httpx::Request& r, httpx::Response& w) {
  auto cfg = svc.GetConfig();
  if (!cfg) return httpx::WriteError(w, r, cfg.error());
  httpx::WriteJSON(w, 200, ToJSON(*cfg));
}

void put(Service& svc, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<ConfigBody>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  const users::User* u = users::FromContext(r);
  auto cfg = svc.SetConfig(u ? u->id : "", body->kind, body->address, body->queue, body->auto_print);
  if (!cfg) return httpx::WriteError(w, r, cfg.error());
  httpx::WriteJSON(w, 200, ToJSON(*cfg));
}

void queues(Service&, httpx::Request& r, httpx::Response& w) {
  auto names = platform::PrinterQueues();
  if (!names) return httpx::WriteError(w, r, Wrap(names.error(), "printer queues"));
  nlohmann::ordered_json out;
  out["queues"] = nlohmann::ordered_json::array();
  for (const std::string& n : *names) out["queues"].push_back(n);
  httpx::WriteJSON(w, 200, out);
}

void test(Service& svc, httpx::Request& r, httpx::Response& w) {
  if (auto printed = svc.Test(); !printed) return httpx::WriteError(w, r, printed.error());
  httpx::WriteJSON(w, 200, nlohmann::ordered_json{{"printed", true}});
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
