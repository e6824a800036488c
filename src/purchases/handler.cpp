/*
 * Translates the purchasing requests into calls on the service and its results into JSON replies.
 * A handler takes what it needs from the path, the query or the decoded body, passes the signed-in
 * user on where the operation needs an actor, and leaves early through TRY when a step fails.
 * Receiving a purchase and paying a supplier go another way: they also pass an idempotency key
 * with a fingerprint of the request, and get back JSON text that is already encoded.
 */
#include "purchases/handler.hpp"

#include <nlohmann/json.hpp>

#include "api/kit.hpp"
#include "httpx/decode.hpp"
#include "httpx/empty_body.hpp"
#include "httpx/json.hpp"
#include "idem/idem.hpp"
#include "idem/posting.hpp"
#include "purchases/requests.hpp"
#include "users/auth.hpp"

namespace tavro::purchases {
namespace {

using nlohmann::ordered_json;

// Part of the fingerprint, so one key used on both routes does not count as the same request.
// Changing a text here changes the fingerprints, and a retry of an already stored request would
// then be a mismatch.
constexpr std::string_view kReceiveScope = "POST /api/purchases";
constexpr std::string_view kPayScope = "POST /api/suppliers/{id}/payments";

// Only "1" turns a flag of the list on.
bool flag(const httpx::Request& r, std::string_view name) { return r.Query(name).value_or("") == "1"; }

// A first call answers 201 and a replay 200, whatever status was stored with the reply. The text
// goes out as it is, so both bodies are the same byte for byte.
void answerCreated(httpx::Response& w, const Created& c) {
  if (c.replayed)
    idem::WriteReplay(w, idem::Stored{200, c.body});
  else
    httpx::WriteJSONText(w, 201, c.body);
}

Result<api::Reply> listSuppliers(const Service& svc, httpx::Request& r) {
  return api::ListReply(
      TRY(svc.ListSuppliers(r.Query("q").value_or(""), flag(r, "creditors"), flag(r, "inactive"))));
}

Result<api::Reply> createSupplier(const Service& svc, httpx::Request& r) {
  auto body = TRY(httpx::DecodeJSON<SupplierBody>(r));
  return api::JSONReply(201, ToJSON(TRY(svc.CreateSupplier(body, users::ActorOf(r)))));
}

Result<api::Reply> getSupplier(const Service& svc, httpx::Request& r) {
  return api::JSONReply(200, ToJSON(TRY(svc.GetSupplier(r.Param("id")))));
}

Result<api::Reply> updateSupplier(const Service& svc, httpx::Request& r) {
  auto body = TRY(httpx::DecodeJSON<SupplierBody>(r));
  return api::JSONReply(200, ToJSON(TRY(svc.UpdateSupplier(r.Param("id"), body, users::ActorOf(r)))));
}

Result<api::Reply> deactivateSupplier(const Service& svc, httpx::Request& r) {
  // A body with content is refused here, before the supplier is touched.
  TRY(httpx::ReadEmptyBody(r));
  return api::JSONReply(200, ToJSON(TRY(svc.DeactivateSupplier(r.Param("id"), users::ActorOf(r)))));
}

Result<api::Reply> statement(const Service& svc, httpx::Request& r) {
  return api::JSONReply(200, ToJSON(TRY(svc.SupplierStatement(r.Param("id")))));
}

Result<api::Reply> paySupplier(const Service& svc, httpx::Request& r) {
  api::Reply w;
  auto in = TRY(idem::ReadKeyed<NewSupplierPayment>(r));
  // The supplier is named only in the path, so the raw body alone could not tell payments to two
  // suppliers apart; the id is hashed along with it.
  const std::string supplier_id = r.Param("id");
  auto paid = TRY(svc.PaySupplier(supplier_id, in.key, idem::Hash(kPayScope, {supplier_id, in.raw}),
                                  users::ActorOf(r), in.body));
  answerCreated(w, paid);
  return w;
}

Result<api::Reply> voidPayment(const Service& svc, httpx::Request& r) {
  auto body = TRY(httpx::DecodeJSON<VoidBody>(r));
  return api::JSONReply(200,
                        ToJSON(TRY(svc.VoidSupplierPayment(r.Param("id"), body.reason, users::ActorOf(r)))));
}

Result<api::Reply> listPurchases(const Service& svc, httpx::Request& r) {
  auto got = TRY(svc.ListPurchases(r.Query("supplier_id").value_or(""), r.Query("from").value_or(""),
                                   r.Query("to").value_or("")));
  return api::ListReply(got);
}

Result<api::Reply> getPurchase(const Service& svc, httpx::Request& r) {
  return api::JSONReply(200, ToJSON(TRY(svc.GetPurchase(r.Param("id")))));
}

Result<api::Reply> receive(const Service& svc, httpx::Request& r) {
  api::Reply w;
  auto in = TRY(idem::ReadKeyed<NewPurchase>(r));
  auto got = TRY(svc.Receive(in.key, idem::Hash(kReceiveScope, {in.raw}), users::ActorOf(r), in.body));
  answerCreated(w, got);
  return w;
}

}  // namespace

void Routes(api::Router& r, const Service& svc) {
  // The bound handlers work through this pointer, so the service must outlive the routes.
  const Service* s = &svc;
  r.Group([&](api::Router& g) {
    // Covers the routes of this group only; a route added outside it would go without the role
    // check.
    g.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));
    g.Get("/suppliers", api::Bind(s, listSuppliers));
    g.Post("/suppliers", api::Bind(s, createSupplier));
    g.Get("/suppliers/{id}", api::Bind(s, getSupplier));
    g.Put("/suppliers/{id}", api::Bind(s, updateSupplier));
    g.Post("/suppliers/{id}/deactivate", api::Bind(s, deactivateSupplier));
    g.Get("/suppliers/{id}/statement", api::Bind(s, statement));
    g.Post("/suppliers/{id}/payments", api::Bind(s, paySupplier));
    g.Post("/supplier-payments/{id}/void", api::Bind(s, voidPayment));
    g.Get("/purchases", api::Bind(s, listPurchases));
    g.Get("/purchases/{id}", api::Bind(s, getPurchase));
    g.Post("/purchases", api::Bind(s, receive));
  });
}

}  // namespace tavro::purchases
