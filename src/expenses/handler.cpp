/*
 * Turns HTTP requests into calls on the expenses Service and its results into JSON replies. A
 * handler gathers input from the query, the path or the body, adds the acting user where the
 * service asks for one, and leaves through TRY at the first error. Creates of both kinds share one
 * template and voids of both kinds another, so the handlers themselves only name the service
 * method to call. Routes binds them in two groups, each behind its own role requirement.
 */
#include "expenses/handler.hpp"

#include <nlohmann/json.hpp>

#include "api/kit.hpp"
#include "httpx/decode.hpp"
#include "httpx/empty_body.hpp"
#include "httpx/json.hpp"
#include "idem/idem.hpp"
#include "idem/posting.hpp"
#include "users/auth.hpp"

namespace tavro::expenses {
namespace {

using nlohmann::ordered_json;

// The body of creating a category and of renaming one.
struct NameBody {
  std::string name;
  TAVRO_JSON_FIELDS(name);
};

// The reason is passed on as sent; the service trims it and bounds its length.
struct ReasonBody {
  std::string reason;
  TAVRO_JSON_FIELDS(reason);
};

// An absent parameter reads as "", just like an empty one. The lists take "" as the default end of
// the range or as no category filter.
std::string query(const httpx::Request& r, std::string_view name) { return r.Query(name).value_or(""); }

// An idempotent create: the key is checked before the body is read, and the
// fingerprint covers the body's bytes exactly as sent, so the same fields in
// another order are another request.
template <class In, class Create>
Result<api::Reply> createIdempotent(httpx::Request& r, std::string_view scope, Create&& create) {
  // The scope is hashed along with the raw body, so the fingerprint also depends on which create
  // route was called.
  auto in = TRY(idem::ReadKeyed<In>(r));
  auto made = TRY(create(in.key, idem::Hash(scope, {in.raw}), users::ActorOf(r), in.body));
  return idem::PostedReply(made.replayed, ToJSON(made.record));
}

Result<api::Reply> listCategories(const Service& svc, httpx::Request& r) {
  // Only the exact value "1" asks for inactive categories; "true" does not.
  return api::ListReply(TRY(svc.ListCategories(query(r, "all") == "1")));
}

Result<api::Reply> createCategory(const Service& svc, httpx::Request& r) {
  auto body = TRY(httpx::DecodeJSON<NameBody>(r));
  return api::JSONReply(201, ToJSON(TRY(svc.CreateCategory(body.name, users::ActorOf(r)))));
}

Result<api::Reply> renameCategory(const Service& svc, httpx::Request& r) {
  auto body = TRY(httpx::DecodeJSON<NameBody>(r));
  return api::JSONReply(200, ToJSON(TRY(svc.RenameCategory(r.Param("id"), body.name, users::ActorOf(r)))));
}

Result<api::Reply> deactivateCategory(const Service& svc, httpx::Request& r) {
  // Read before the service is called, so a request refused here leaves the category as it was.
  TRY(httpx::ReadEmptyBody(r));
  return api::JSONReply(200, ToJSON(TRY(svc.DeactivateCategory(r.Param("id"), users::ActorOf(r)))));
}

Result<api::Reply> listExpenses(const Service& svc, httpx::Request& r) {
  // ListExpenses takes no user, so the role requirement of the route group is what limits who may
  // list.
  return api::ListReply(TRY(svc.ListExpenses(query(r, "from"), query(r, "to"), query(r, "category_id"))));
}

Result<api::Reply> createExpense(const Service& svc, httpx::Request& r) {
  // The scope string is part of the fingerprint: if it is changed, a retry of a request stored
  // earlier no longer matches its key.
  return createIdempotent<NewExpense>(r, "POST /api/expenses",
                                      [&](auto&&... args) { return svc.CreateExpense(args...); });
}

// The void of either kind: {reason}, then the service.
template <class Void>
Result<api::Reply> voidRecord(httpx::Request& r, Void&& void_) {
  auto body = TRY(httpx::DecodeJSON<ReasonBody>(r));
  return api::JSONReply(200, ToJSON(TRY(void_(r.Param("id"), body.reason, users::ActorOf(r)))));
}

Result<api::Reply> voidExpense(const Service& svc, httpx::Request& r) {
  return voidRecord(r, [&](auto&&... args) { return svc.VoidExpense(args...); });
}

Result<api::Reply> listDrawings(const Service& svc, httpx::Request& r) {
  // Unlike the expense list, this one passes the user on, because the service checks the owner
  // role itself.
  return api::ListReply(TRY(svc.ListDrawings(query(r, "from"), query(r, "to"), users::ActorOf(r))));
}

Result<api::Reply> createDrawing(const Service& svc, httpx::Request& r) {
  return createIdempotent<NewDrawing>(r, "POST /api/drawings",
                                      [&](auto&&... args) { return svc.CreateDrawing(args...); });
}

Result<api::Reply> voidDrawing(const Service& svc, httpx::Request& r) {
  return voidRecord(r, [&](auto&&... args) { return svc.VoidDrawing(args...); });
}

}  // namespace

// The handlers are bound to the address of svc, not to a copy, so svc has to outlive the routes.
void Routes(api::Router& r, const Service& svc) {
  const Service* s = &svc;
  r.Group([&](api::Router& g) {
    // The requirement belongs to the group, so moving a route from one group to the other changes
    // who may call it.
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
