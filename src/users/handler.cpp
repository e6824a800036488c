/*
 * Turns HTTP requests about accounts, sign-in and approvals into calls on the service, and the
 * results into JSON replies. A handler reads what it needs from the request, then calls the
 * service; TRY leaves with the first error, so no later step runs after a failure. PublicRoutes
 * must work without a session. Routes has to be mounted behind the middleware that puts the user
 * on the request, because its handlers read that user back through Current.
 */
#include "users/handler.hpp"

#include <nlohmann/json.hpp>

#include "api/kit.hpp"
#include "httpx/decode.hpp"
#include "httpx/json.hpp"
#include "users/auth.hpp"
#include "users/errors.hpp"

namespace tavro::users {

namespace {

using httpx::Request;
using httpx::Response;

struct LoginBody {
  std::string user_id;
  std::string pin;
  TAVRO_JSON_FIELDS(user_id, pin);
};

struct ApprovalBody {
  std::string approver_id;
  std::string pin;
  std::string purpose;
  std::string scope;
  TAVRO_JSON_FIELDS(approver_id, pin, purpose, scope);
};

// A field missing from the body stays an empty string and is left to the service to refuse: a body
// without pin ends as invalid_pin. A field not listed here fails the decoding itself with
// bad_json.
struct CreateBody {
  std::string name;
  std::string role;
  std::string pin;
  TAVRO_JSON_FIELDS(name, role, pin);
};

struct PINBody {
  std::string pin;
  TAVRO_JSON_FIELDS(pin);
};

// The routes of the signed-in group always have a user; this only keeps a
// mis-mounted route from running without one.
Result<const User*> Current(const Request& r) {
  const User* u = FromContext(r);
  if (u == nullptr) return Fail(ErrNoSession());
  return u;
}

}  // namespace

void Handler::PublicRoutes(api::Router& router) {
  // The capture binds to the service that svc_ refers to and holds no `this`, which would dangle
  // once the handler is gone.
  router.Get("/auth/users", api::Handle([&svc = svc_](Request&) -> Result<api::Reply> {
               auto users = TRY(svc.ListActive());
               // Starting from an explicit array makes an empty list come out as [] and not null.
               nlohmann::ordered_json out = nlohmann::ordered_json::array();
               for (const User& u : users)
                 out.push_back({{"id", u.id}, {"name", u.name}, {"role", std::string(RoleText(u.role))}});
               return api::JSONReply(200, out);
             }));

  router.Post("/auth/login", api::Handle([&svc = svc_](Request& r) -> Result<api::Reply> {
                api::Reply w;
                auto body = TRY(httpx::DecodeJSON<LoginBody>(r));
                // The address is part of the lockout's key, so wrong PINs count per client. A
                // refused login returns here, before the cookie is set.
                auto in = TRY(svc.Login(body.user_id, body.pin, r.Header("User-Agent"), r.remote_addr));
                SetSessionCookie(w, in.token);
                httpx::WriteJSON(w, 200, ToJSON(in.user));
                return w;
              }));

  router.Post("/auth/logout", api::Handle([&svc = svc_](Request& r) -> Result<api::Reply> {
                api::Reply w;
                const std::string token = TokenFrom(r);
                // Without a token there is no session to end, but the cookie is still cleared and
                // the answer is still 204.
                if (!token.empty()) {
                  TRY(svc.Logout(token));
                }
                ClearSessionCookie(w);
                httpx::WriteJSON(w, 204);
                return w;
              }));
}

void Handler::Routes(api::Router& router) {
  router.Get("/auth/me", api::Handle([](Request& r) -> Result<api::Reply> {
               const User* u = TRY(Current(r));
               return api::JSONReply(200, ToJSON(*u));
             }));

  router.Post("/auth/approvals", api::Handle([&svc = svc_](Request& r) -> Result<api::Reply> {
                const User* u = TRY(Current(r));
                auto body = TRY(httpx::DecodeJSON<ApprovalBody>(r));
                // The requester comes from the session, never from the body; the body names only
                // the approver and carries the approver's PIN.
                return api::JSONReply(201, ToJSON(TRY(svc.Approve(u->id, body.approver_id, body.pin,
                                                                  body.purpose, body.scope, r.remote_addr))));
              }));

  router.Group([&](api::Router& owner) {
    owner.Use(RequireRole({Role::Owner}));

    owner.Get("/users", api::Handle([&svc = svc_](Request&) -> Result<api::Reply> {
                return api::ListReply(TRY(svc.ListAll()));
              }));

    owner.Post("/users", api::Handle([&svc = svc_](Request& r) -> Result<api::Reply> {
                 const User* u = TRY(Current(r));
                 auto body = TRY(httpx::DecodeJSON<CreateBody>(r));
                 return api::JSONReply(201,
                                       ToJSON(TRY(svc.CreateUser(u->id, body.name, body.role, body.pin))));
               }));

    owner.Post("/users/{id}/deactivate", api::Handle([&svc = svc_](Request& r) -> Result<api::Reply> {
                 api::Reply w;
                 const User* u = TRY(Current(r));
                 // The acting owner goes first and the target account second; both are ids, so a
                 // swap could go unnoticed.
                 TRY(svc.Deactivate(u->id, r.Param("id")));
                 httpx::WriteJSON(w, 204);
                 return w;
               }));

    owner.Post("/users/{id}/pin", api::Handle([&svc = svc_](Request& r) -> Result<api::Reply> {
                 api::Reply w;
                 const User* u = TRY(Current(r));
                 auto body = TRY(httpx::DecodeJSON<PINBody>(r));
                 if (auto out = svc.ResetPIN(u->id, r.Param("id"), body.pin); !out) return Fail(out.error());
                 httpx::WriteJSON(w, 204);
                 return w;
               }));
  });
}

}  // namespace tavro::users
