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
const User* Current(const Request& r, Response& w) {
  const User* u = FromContext(r);
  if (u == nullptr) httpx::WriteError(w, r, ErrNoSession());
  return u;
}

}  // namespace

void Handler::PublicRoutes(api::Router& router) {
  router.Get("/auth/users", [&svc = svc_](Request& r, Response& w) {
    auto users = svc.ListActive();
    if (!users) return httpx::WriteError(w, r, users.error());
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const User& u : *users)
      out.push_back({{"id", u.id}, {"name", u.name}, {"role", std::string(RoleText(u.role))}});
    httpx::WriteJSON(w, 200, out);
  });

  router.Post("/auth/login", [&svc = svc_](Request& r, Response& w) {
    auto body = httpx::DecodeJSON<LoginBody>(r);
    if (!body) return httpx::WriteError(w, r, body.error());
    auto in = svc.Login(body->user_id, body->pin, r.Header("User-Agent"), r.remote_addr);
    if (!in) return httpx::WriteError(w, r, in.error());
    SetSessionCookie(w, in->token);
    httpx::WriteJSON(w, 200, ToJSON(in->user));
  });

  router.Post("/auth/logout", [&svc = svc_](Request& r, Response& w) {
    const std::string token = TokenFrom(r);
    if (!token.empty()) {
      if (auto out = svc.Logout(token); !out) return httpx::WriteError(w, r, out.error());
    }
    ClearSessionCookie(w);
    httpx::WriteJSON(w, 204);
  });
}

void Handler::Routes(api::Router& router) {
  router.Get("/auth/me", [](Request& r, Response& w) {
    const User* u = Current(r, w);
    if (u == nullptr) return;
    httpx::WriteJSON(w, 200, ToJSON(*u));
  });

  router.Post("/auth/approvals", [&svc = svc_](Request& r, Response& w) {
    const User* u = Current(r, w);
    if (u == nullptr) return;
    auto body = httpx::DecodeJSON<ApprovalBody>(r);
    if (!body) return httpx::WriteError(w, r, body.error());
    auto a = svc.Approve(u->id, body->approver_id, body->pin, body->purpose, body->scope, r.remote_addr);
    if (!a) return httpx::WriteError(w, r, a.error());
    httpx::WriteJSON(w, 201, ToJSON(*a));
  });

  router.Group([&](api::Router& owner) {
    owner.Use(RequireRole({Role::Owner}));

    owner.Get("/users", [&svc = svc_](Request& r, Response& w) {
      auto users = svc.ListAll();
      if (!users) return httpx::WriteError(w, r, users.error());
      api::WriteList(w, *users);
    });

    owner.Post("/users", [&svc = svc_](Request& r, Response& w) {
      const User* u = Current(r, w);
      if (u == nullptr) return;
      auto body = httpx::DecodeJSON<CreateBody>(r);
      if (!body) return httpx::WriteError(w, r, body.error());
      auto created = svc.CreateUser(u->id, body->name, body->role, body->pin);
      if (!created) return httpx::WriteError(w, r, created.error());
      httpx::WriteJSON(w, 201, ToJSON(*created));
    });

    owner.Post("/users/{id}/deactivate", [&svc = svc_](Request& r, Response& w) {
      const User* u = Current(r, w);
      if (u == nullptr) return;
      if (auto out = svc.Deactivate(u->id, r.Param("id")); !out) return httpx::WriteError(w, r, out.error());
      httpx::WriteJSON(w, 204);
    });

    owner.Post("/users/{id}/pin", [&svc = svc_](Request& r, Response& w) {
      const User* u = Current(r, w);
      if (u == nullptr) return;
      auto body = httpx::DecodeJSON<PINBody>(r);
      if (!body) return httpx::WriteError(w, r, body.error());
      if (auto out = svc.ResetPIN(u->id, r.Param("id"), body->pin); !out)
        return httpx::WriteError(w, r, out.error());
      httpx::WriteJSON(w, 204);
    });
  });
}

}  // namespace tavro::users
