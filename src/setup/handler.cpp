#include <nlohmann/json.hpp>

#include "httpx/decode.hpp"
#include "httpx/json.hpp"
#include "setup/setup.hpp"
#include "users/auth.hpp"

namespace tavro::setup {

namespace {
struct Body {
  std::string shop_name;
  std::string shop_phone;
  std::string owner_name;
  std::string owner_pin;
  TAVRO_JSON_FIELDS(shop_name, shop_phone, owner_name, owner_pin);
};
}  // namespace

void Handler::Routes(api::Router& router, httpx::Middleware loopback_only) {
  router.Get("/setup/status", [&setup = setup_](httpx::Request& r, httpx::Response& w) {
    auto st = setup.Status();
    if (!st) return httpx::WriteError(w, r, st.error());
    httpx::WriteJSON(w, 200, ToJSON(*st));
  });

  router.Group([&](api::Router& g) {
    g.Use(std::move(loopback_only));
    g.Post("/setup", [&setup = setup_, &users = users_](httpx::Request& r, httpx::Response& w) {
      auto body = httpx::DecodeJSON<Body>(r);
      if (!body) return httpx::WriteError(w, r, body.error());
      auto owner = setup.Complete({body->shop_name, body->shop_phone, body->owner_name, body->owner_pin});
      if (!owner) return httpx::WriteError(w, r, owner.error());
      // The shop is set up from here on; should signing in fail, the owner
      // signs in from the sign-in screen like everyone else.
      auto in = users.Login(owner->id, body->owner_pin, r.Header("User-Agent"), r.remote_addr);
      if (!in) return httpx::WriteError(w, r, in.error());
      users::SetSessionCookie(w, in->token);
      httpx::WriteJSON(w, 201, users::ToJSON(in->user));
    });
  });
}

}  // namespace tavro::setup
