/*
 * Serves the set-up status and the request that sets the shop up and signs its owner in. A POST is
 * decoded, passed to Complete, then to Login with the new owner's id and the same PIN, and
 * answered with a session cookie and the user.
 */
#include <nlohmann/json.hpp>

#include "api/kit.hpp"
#include "httpx/decode.hpp"
#include "httpx/json.hpp"
#include "setup/setup.hpp"
#include "users/auth.hpp"

namespace tavro::setup {

namespace {
// Only carries the request's fields; trimming and length checks are left to Complete.
struct Body {
  std::string shop_name;
  std::string shop_phone;
  std::string owner_name;
  std::string owner_pin;
  TAVRO_JSON_FIELDS(shop_name, shop_phone, owner_name, owner_pin);
};
}  // namespace

// The handlers keep references to both services, so these must outlive the router.
void Handler::Routes(api::Router& router, httpx::Middleware loopback_only) {
  router.Get("/setup/status", api::Handle([&setup = setup_](httpx::Request&) -> Result<api::Reply> {
               return api::JSONReply(200, ToJSON(TRY(setup.Status())));
             }));

  router.Group([&](api::Router& g) {
    // Applied in a group of its own, so the status route above stays open to other machines.
    g.Use(std::move(loopback_only));
    g.Post("/setup", api::Handle([&setup = setup_, &users = users_](httpx::Request& r) -> Result<api::Reply> {
             api::Reply w;
             auto body = TRY(httpx::DecodeJSON<Body>(r));
             auto owner =
                 TRY(setup.Complete({body.shop_name, body.shop_phone, body.owner_name, body.owner_pin}));
             // The shop is set up from here on; should signing in fail, the owner
             // signs in from the sign-in screen like everyone else.
             auto in = TRY(users.Login(owner.id, body.owner_pin, r.Header("User-Agent"), r.remote_addr));
             // Set only after Login succeeds, so an error answer carries no session.
             users::SetSessionCookie(w, in.token);
             httpx::WriteJSON(w, 201, users::ToJSON(in.user));
             return w;
           }));
  });
}

}  // namespace tavro::setup
