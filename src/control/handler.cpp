#include <sodium.h>

#include <nlohmann/json.hpp>

#include "api/kit.hpp"
#include "api/middleware.hpp"
#include "apperr/apperr.hpp"
#include "control/control.hpp"
#include "httpx/json.hpp"

namespace tavro::control {
namespace {

// Constant-time comparison; an empty server token matches nothing.
bool TokenMatches(const std::string& server, const std::string& sent) {
  if (server.empty() || sent.size() != server.size()) return false;
  return sodium_memcmp(server.data(), sent.data(), server.size()) == 0;
}

}  // namespace

void Handler::Routes(api::Router& r) const {
  // Copies: the router outlives nothing, but the handler may be a temporary.
  const std::string token = token_;
  const Deps deps = deps_;
  r.Use([token](httpx::Handler next) -> httpx::Handler {
    return api::Handle([token, next](httpx::Request& req) -> Result<api::Reply> {
      api::Reply w;
      if (!TokenMatches(token, req.Header("X-Tavro-Control"))) {
        return Fail(api::ErrNoEndpoint());
      }
      next(req, w);
      return w;
    });
  });
  // Unknown paths and other methods under the prefix answer from behind the
  // guard too, so without the token nothing here shows that it exists.
  r.NotFound(api::Handle([](httpx::Request&) -> Result<api::Reply> { return Fail(api::ErrNoEndpoint()); }));
  r.MethodNotAllowed(
      api::Handle([](httpx::Request&) -> Result<api::Reply> { return Fail(api::ErrWrongMethod()); }));
  r.Get("/status", api::Handle([deps](httpx::Request&) -> Result<api::Reply> {
          auto st = TRY(deps.status());
          nlohmann::ordered_json body = {{"version", st.version},       {"port", st.port},
                                         {"lan_mode", st.lan_mode},     {"lan_urls", nullptr},
                                         {"configured", st.configured}, {"update_ready", st.update_ready}};
          if (st.lan_urls) body["lan_urls"] = *st.lan_urls;
          return api::JSONReply(200, body);
        }));
  r.Post("/backup", api::Handle([deps](httpx::Request&) -> Result<api::Reply> {
           auto made = TRY(deps.backup());
           return api::JSONReply(200, nlohmann::ordered_json{{"name", made.first}, {"created", made.second}});
         }));
  r.Post("/quit", api::Handle([deps](httpx::Request&) -> Result<api::Reply> {
           api::Reply w;
           httpx::WriteJSON(w, 202);
           // Quit only once the launcher has its answer.
           w.after_sent = deps.quit;
           return w;
         }));
}

}  // namespace tavro::control
