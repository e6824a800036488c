#include "purchases/handler.hpp"

#include <nlohmann/json.hpp>

#include "httpx/decode.hpp"
#include "httpx/empty_body.hpp"
#include "httpx/json.hpp"
#include "idem/idem.hpp"
#include "purchases/requests.hpp"
#include "users/auth.hpp"

namespace tavro::purchases {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kReceiveScope = "POST /api/purchases";
constexpr std::string_view kPayScope = "POST /api/suppliers/{id}/payments";

users::User actorOf(const httpx::Request& r) {
  const users::User* u = users::FromContext(r);
  return u ? *u : users::User{};
}

// Only "1" turns a flag of the list on.
bool flag(const httpx::Request& r, std::string_view name) { return r.Query(name).value_or("") == "1"; }

// The key is checked before the body is read; the fingerprint hashes the
// body's raw bytes.
template <class T>
struct Idempotent {
  std::string key;
  std::string_view raw;
  T body;
};
template <class T>
Result<Idempotent<T>> readIdempotent(const httpx::Request& r) {
  Idempotent<T> in{r.Header("Idempotency-Key"), {}, {}};
  if (!idem::ValidKey(in.key)) return Fail(idem::ErrKeyRequired());
  in.raw = TRY(httpx::ReadBody(r));
  in.body = TRY(httpx::DecodeBytes<T>(in.raw));
  return in;
}

void answerCreated(httpx::Response& w, const Created& c) {
  if (c.replayed)
    idem::WriteReplay(w, idem::Stored{200, c.body});
  else
    httpx::WriteJSONText(w, 201, c.body);
}

template <class T>
void answerList(httpx::Response& w, const std::vector<T>& items) {
  ordered_json out = ordered_json::array();
  for (const T& i : items) out.push_back(ToJSON(i));
  httpx::WriteJSON(w, 200, out);
}

void listSuppliers(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto got = svc.ListSuppliers(r.Query("q").value_or(""), flag(r, "creditors"), flag(r, "inactive"));
  if (!got) return httpx::WriteError(w, r, got.error());
  answerList(w, *got);
}

void createSupplier(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<SupplierBody>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  auto s = svc.CreateSupplier(*body, actorOf(r));
  if (!s) return httpx::WriteError(w, r, s.error());
  httpx::WriteJSON(w, 201, ToJSON(*s));
}

void getSupplier(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto s = svc.GetSupplier(r.Param("id"));
  if (!s) return httpx::WriteError(w, r, s.error());
  httpx::WriteJSON(w, 200, ToJSON(*s));
}

void updateSupplier(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<SupplierBody>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  auto s = svc.UpdateSupplier(r.Param("id"), *body, actorOf(r));
  if (!s) return httpx::WriteError(w, r, s.error());
  httpx::WriteJSON(w, 200, ToJSON(*s));
}

void deactivateSupplier(const Service& svc, httpx::Request& r, httpx::Response& w) {
  if (auto empty = httpx::ReadEmptyBody(r); !empty) return httpx::WriteError(w, r, empty.error());
  auto s = svc.DeactivateSupplier(r.Param("id"), actorOf(r));
  if (!s) return httpx::WriteError(w, r, s.error());
  httpx::WriteJSON(w, 200, ToJSON(*s));
}

void statement(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto s = svc.SupplierStatement(r.Param("id"));
  if (!s) return httpx::WriteError(w, r, s.error());
  httpx::WriteJSON(w, 200, ToJSON(*s));
}

void paySupplier(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto in = readIdempotent<NewSupplierPayment>(r);
  if (!in) return httpx::WriteError(w, r, in.error());
  const std::string supplier_id = r.Param("id");
  auto paid = svc.PaySupplier(supplier_id, in->key, idem::Hash(kPayScope, {supplier_id, in->raw}), actorOf(r),
                              in->body);
  if (!paid) return httpx::WriteError(w, r, paid.error());
  answerCreated(w, *paid);
}

void voidPayment(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<VoidBody>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  auto p = svc.VoidSupplierPayment(r.Param("id"), body->reason, actorOf(r));
  if (!p) return httpx::WriteError(w, r, p.error());
  httpx::WriteJSON(w, 200, ToJSON(*p));
}

void listPurchases(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto got = svc.ListPurchases(r.Query("supplier_id").value_or(""), r.Query("from").value_or(""),
                               r.Query("to").value_or(""));
  if (!got) return httpx::WriteError(w, r, got.error());
  answerList(w, *got);
}

void getPurchase(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto p = svc.GetPurchase(r.Param("id"));
  if (!p) return httpx::WriteError(w, r, p.error());
  httpx::WriteJSON(w, 200, ToJSON(*p));
}

void receive(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto in = readIdempotent<NewPurchase>(r);
  if (!in) return httpx::WriteError(w, r, in.error());
  auto got = svc.Receive(in->key, idem::Hash(kReceiveScope, {in->raw}), actorOf(r), in->body);
  if (!got) return httpx::WriteError(w, r, got.error());
  answerCreated(w, *got);
}

}  // namespace

void Handler::Routes(api::Router& r) const {
  const Service* s = &svc;
  auto bind = [s](void (*fn)(const Service&, httpx::Request&, httpx::Response&)) {
    return [s, fn](httpx::Request& req, httpx::Response& w) { fn(*s, req, w); };
  };
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));
    g.Get("/suppliers", bind(listSuppliers));
    g.Post("/suppliers", bind(createSupplier));
    g.Get("/suppliers/{id}", bind(getSupplier));
    g.Put("/suppliers/{id}", bind(updateSupplier));
    g.Post("/suppliers/{id}/deactivate", bind(deactivateSupplier));
    g.Get("/suppliers/{id}/statement", bind(statement));
    g.Post("/suppliers/{id}/payments", bind(paySupplier));
    g.Post("/supplier-payments/{id}/void", bind(voidPayment));
    g.Get("/purchases", bind(listPurchases));
    g.Get("/purchases/{id}", bind(getPurchase));
    g.Post("/purchases", bind(receive));
  });
}

}  // namespace tavro::purchases
