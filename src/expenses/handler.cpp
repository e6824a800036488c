#include "expenses/handler.hpp"

#include <nlohmann/json.hpp>

#include "api/kit.hpp"
#include "httpx/decode.hpp"
#include "httpx/empty_body.hpp"
#include "httpx/json.hpp"
#include "idem/idem.hpp"
#include "users/auth.hpp"

namespace tavro::expenses {
namespace {

using nlohmann::ordered_json;

struct NameBody {
  std::string name;
  TAVRO_JSON_FIELDS(name);
};

struct ReasonBody {
  std::string reason;
  TAVRO_JSON_FIELDS(reason);
};

std::string query(const httpx::Request& r, std::string_view name) { return r.Query(name).value_or(""); }

// An idempotent create: the key is checked before the body is read, and the
// fingerprint covers the body's bytes exactly as sent, so the same fields in
// another order are another request.
template <class In, class Create>
void createIdempotent(httpx::Request& r, httpx::Response& w, std::string_view scope, Create&& create) {
  const std::string key = r.Header("Idempotency-Key");
  if (!idem::ValidKey(key)) return httpx::WriteError(w, r, idem::ErrKeyRequired());
  auto raw = httpx::ReadBody(r);
  if (!raw) return httpx::WriteError(w, r, raw.error());
  auto in = httpx::DecodeBytes<In>(*raw);
  if (!in) return httpx::WriteError(w, r, in.error());
  auto made = create(key, idem::Hash(scope, {*raw}), users::ActorOf(r), *in);
  if (!made) return httpx::WriteError(w, r, made.error());
  httpx::WriteJSON(w, made->replayed ? 200 : 201, ToJSON(made->record));
  if (made->replayed) w.SetHeader("Idempotent-Replay", "true");
}

void listCategories(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto got = svc.ListCategories(query(r, "all") == "1");
  if (!got) return httpx::WriteError(w, r, got.error());
  api::WriteList(w, *got);
}

void createCategory(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<NameBody>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  auto c = svc.CreateCategory(body->name, users::ActorOf(r));
  if (!c) return httpx::WriteError(w, r, c.error());
  httpx::WriteJSON(w, 201, ToJSON(*c));
}

void renameCategory(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<NameBody>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  auto c = svc.RenameCategory(r.Param("id"), body->name, users::ActorOf(r));
  if (!c) return httpx::WriteError(w, r, c.error());
  httpx::WriteJSON(w, 200, ToJSON(*c));
}

void deactivateCategory(const Service& svc, httpx::Request& r, httpx::Response& w) {
  if (auto empty = httpx::ReadEmptyBody(r); !empty) return httpx::WriteError(w, r, empty.error());
  auto c = svc.DeactivateCategory(r.Param("id"), users::ActorOf(r));
  if (!c) return httpx::WriteError(w, r, c.error());
  httpx::WriteJSON(w, 200, ToJSON(*c));
}

void listExpenses(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto got = svc.ListExpenses(query(r, "from"), query(r, "to"), query(r, "category_id"));
  if (!got) return httpx::WriteError(w, r, got.error());
  api::WriteList(w, *got);
}

void createExpense(const Service& svc, httpx::Request& r, httpx::Response& w) {
  createIdempotent<NewExpense>(r, w, "POST /api/expenses",
                               [&](auto&&... args) { return svc.CreateExpense(args...); });
}

// The void of either kind: {reason}, then the service.
template <class Void>
void voidRecord(httpx::Request& r, httpx::Response& w, Void&& void_) {
  auto body = httpx::DecodeJSON<ReasonBody>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  auto v = void_(r.Param("id"), body->reason, users::ActorOf(r));
  if (!v) return httpx::WriteError(w, r, v.error());
  httpx::WriteJSON(w, 200, ToJSON(*v));
}

void voidExpense(const Service& svc, httpx::Request& r, httpx::Response& w) {
  voidRecord(r, w, [&](auto&&... args) { return svc.VoidExpense(args...); });
}

void listDrawings(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto got = svc.ListDrawings(query(r, "from"), query(r, "to"), users::ActorOf(r));
  if (!got) return httpx::WriteError(w, r, got.error());
  api::WriteList(w, *got);
}

void createDrawing(const Service& svc, httpx::Request& r, httpx::Response& w) {
  createIdempotent<NewDrawing>(r, w, "POST /api/drawings",
                               [&](auto&&... args) { return svc.CreateDrawing(args...); });
}

void voidDrawing(const Service& svc, httpx::Request& r, httpx::Response& w) {
  voidRecord(r, w, [&](auto&&... args) { return svc.VoidDrawing(args...); });
}

}  // namespace

void Handler::Routes(api::Router& r) const {
  const Service* s = &svc;
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));
    g.Get("/expense-categories", api::Bind(s, listCategories));
    g.Get("/expenses", api::Bind(s, listExpenses));
    g.Post("/expenses", api::Bind(s, createExpense));
    g.Post("/expenses/{id}/void", api::Bind(s, voidExpense));
  });
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner}));
    g.Post("/expense-categories", api::Bind(s, createCategory));
    g.Put("/expense-categories/{id}", api::Bind(s, renameCategory));
    g.Post("/expense-categories/{id}/deactivate", api::Bind(s, deactivateCategory));
    g.Get("/drawings", api::Bind(s, listDrawings));
    g.Post("/drawings", api::Bind(s, createDrawing));
    g.Post("/drawings/{id}/void", api::Bind(s, voidDrawing));
  });
}

}  // namespace tavro::expenses
