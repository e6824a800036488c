#include "customers/handler.hpp"

#include <nlohmann/json.hpp>

#include "httpx/decode.hpp"
#include "httpx/empty_body.hpp"
#include "httpx/json.hpp"
#include "users/auth.hpp"

namespace tavro::customers {
namespace {

struct Body {
  std::string name;
  std::string phone;
  std::optional<std::int64_t> credit_limit_pesewas;
  bool no_limit = false;
  TAVRO_JSON_FIELDS(name, phone, credit_limit_pesewas, no_limit);
};

users::User actorOf(const httpx::Request& r) {
  const users::User* u = users::FromContext(r);
  return u ? *u : users::User{};
}

// Only "1" turns a flag of the list on.
bool flag(const httpx::Request& r, std::string_view name) { return r.Query(name).value_or("") == "1"; }

CustomerBody toBody(const Body& b) { return {b.name, b.phone, b.credit_limit_pesewas, b.no_limit}; }

void list(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto got = svc.List(r.Query("q").value_or(""), flag(r, "debtors"), flag(r, "inactive"));
  if (!got) return httpx::WriteError(w, r, got.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Customer& c : *got) out.push_back(ToJSON(c));
  httpx::WriteJSON(w, 200, out);
}

void create(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<Body>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  auto c = svc.Create(toBody(*body), actorOf(r));
  if (!c) return httpx::WriteError(w, r, c.error());
  httpx::WriteJSON(w, 201, ToJSON(*c));
}

void get(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto c = svc.Get(r.Param("id"));
  if (!c) return httpx::WriteError(w, r, c.error());
  httpx::WriteJSON(w, 200, ToJSON(*c));
}

void update(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<Body>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  auto c = svc.Update(r.Param("id"), actorOf(r), toBody(*body));
  if (!c) return httpx::WriteError(w, r, c.error());
  httpx::WriteJSON(w, 200, ToJSON(*c));
}

void statement(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto s = svc.StatementOf(r.Param("id"));
  if (!s) return httpx::WriteError(w, r, s.error());
  httpx::WriteJSON(w, 200, ToJSON(*s));
}

void openSales(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto open = svc.OpenSales(r.Param("id"));
  if (!open) return httpx::WriteError(w, r, open.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const OpenSale& o : *open) out.push_back(ToJSON(o));
  httpx::WriteJSON(w, 200, out);
}

void deactivate(const Service& svc, httpx::Request& r, httpx::Response& w) {
  if (auto empty = httpx::ReadEmptyBody(r); !empty) return httpx::WriteError(w, r, empty.error());
  auto c = svc.Deactivate(r.Param("id"), actorOf(r));
  if (!c) return httpx::WriteError(w, r, c.error());
  httpx::WriteJSON(w, 200, ToJSON(*c));
}

}  // namespace

void Handler::Routes(api::Router& r) const {
  const Service* s = &svc;
  auto bind = [s](void (*fn)(const Service&, httpx::Request&, httpx::Response&)) {
    return [s, fn](httpx::Request& req, httpx::Response& w) { fn(*s, req, w); };
  };
  r.Get("/customers", bind(list));
  r.Post("/customers", bind(create));
  r.Get("/customers/{id}", bind(get));
  r.Put("/customers/{id}", bind(update));
  r.Get("/customers/{id}/statement", bind(statement));
  r.Get("/customers/{id}/open-sales", bind(openSales));
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));
    g.Post("/customers/{id}/deactivate", bind(deactivate));
  });
}

}  // namespace tavro::customers
