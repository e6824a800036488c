#include "customers/handler.hpp"

#include <nlohmann/json.hpp>

#include "cashup/date.hpp"
#include "customers/collection.hpp"
#include "customers/errors.hpp"
#include "httpx/decode.hpp"
#include "httpx/empty_body.hpp"
#include "httpx/json.hpp"
#include "idem/idem.hpp"
#include "receipt/receipt.hpp"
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

struct AllocationBody {
  std::string sale_id;
  std::int64_t amount_pesewas = 0;
  TAVRO_JSON_FIELDS(sale_id, amount_pesewas);
};

struct CollectionBody {
  std::string method;
  std::int64_t amount_pesewas = 0;
  std::string momo_ref;
  std::vector<AllocationBody> allocations;
  TAVRO_JSON_FIELDS(method, amount_pesewas, momo_ref, allocations);
};

struct PayBackBody {
  std::string method;
  std::int64_t amount_pesewas = 0;
  std::string momo_ref;
  std::string note;
  TAVRO_JSON_FIELDS(method, amount_pesewas, momo_ref, note);
};

struct VoidBody {
  std::string reason;
  TAVRO_JSON_FIELDS(reason);
};

// The printer service's own answer when there is no printer at all.
const apperr::Error& errNoPrinter() {
  static const apperr::Error e = apperr::Conflict("printer_not_configured", "No receipt printer is set up.");
  return e;
}

struct Deps {
  const Service& svc;
  ShopInfoFunc shop;
  Printer* printer;
};

users::User actorOf(const httpx::Request& r) {
  const users::User* u = users::FromContext(r);
  return u ? *u : users::User{};
}

// Only "1" turns a flag of the list on.
bool flag(const httpx::Request& r, std::string_view name) { return r.Query(name).value_or("") == "1"; }

CustomerBody toBody(const Body& b) { return {b.name, b.phone, b.credit_limit_pesewas, b.no_limit}; }

NewCollection toCollection(const CollectionBody& b) {
  NewCollection n{b.method, b.amount_pesewas, b.momo_ref, {}};
  n.allocations.reserve(b.allocations.size());
  for (const AllocationBody& a : b.allocations) n.allocations.push_back({a.sale_id, a.amount_pesewas});
  return n;
}

NewPayBack toPayBack(const PayBackBody& b) { return {b.method, b.amount_pesewas, b.momo_ref, b.note}; }

// An idempotent posting on a customer: the key is checked before the body
// is read, and the fingerprint covers the path's customer and the raw body.
template <class Body, class Out, class Call>
void posting(httpx::Request& r, httpx::Response& w, std::string_view scope, Call call) {
  const std::string key = r.Header("Idempotency-Key");
  if (!idem::ValidKey(key)) return httpx::WriteError(w, r, idem::ErrKeyRequired());
  auto raw = httpx::ReadBody(r);
  if (!raw) return httpx::WriteError(w, r, raw.error());
  auto body = httpx::DecodeBytes<Body>(*raw);
  if (!body) return httpx::WriteError(w, r, body.error());
  const std::string id = r.Param("id");
  const std::string hash = idem::Hash(scope, {id, *raw});
  Result<Posted<Out>> posted = call(actorOf(r), id, *body, key, hash);
  if (!posted) return httpx::WriteError(w, r, posted.error());
  httpx::WriteJSON(w, posted->replayed ? 200 : 201, ToJSON(posted->value));
  if (posted->replayed) w.SetHeader("Idempotent-Replay", "true");
}

// The slip of a collection as text, for the paper width of the settings.
struct Slip {
  std::string text;
  std::int64_t width_mm = 80;
};

Result<Slip> slipText(const Deps& d, const httpx::Request& r) {
  const users::User u = actorOf(r);
  const CollectionWithCreator found = TRY(d.svc.GetCollection(r.Param("id")));
  const Collection& c = found.collection;
  if (u.role == users::Role::Cashier && found.created_by != u.id &&
      c.business_date != cashup::LocalDate(d.svc.clock.Now()))
    return std::unexpected(ErrCollectionNotFound());
  const ShopInfo shop = d.shop ? TRY(d.shop()) : ShopInfo{};
  const receipt::CollectionReceipt slip{.shop_name = shop.shop_name,
                                        .shop_phone = shop.shop_phone,
                                        .receipt_no = c.receipt_no,
                                        .at = c.created_at,
                                        .cashier_name = c.created_by_name,
                                        .customer_name = c.customer_name,
                                        .method = c.method,
                                        .momo_ref = c.momo_ref,
                                        .amount_pesewas = c.amount_pesewas,
                                        .balance_after_pesewas = c.balance_after_pesewas,
                                        .footer = shop.receipt_footer,
                                        .voided = c.voided};
  const int width = static_cast<int>(shop.receipt_width);
  return Slip{receipt::RenderCollection(width, slip), shop.receipt_width};
}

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

void collect(const Service& svc, httpx::Request& r, httpx::Response& w) {
  posting<CollectionBody, Collection>(
      r, w, kCollectScope,
      [&](const users::User& u, const std::string& id, const CollectionBody& b, const std::string& key,
          const std::string& hash) { return svc.ReceivePayment(u, id, toCollection(b), key, hash); });
}

void payBack(const Service& svc, httpx::Request& r, httpx::Response& w) {
  posting<PayBackBody, PayBackResult>(
      r, w, kPayBackScope,
      [&](const users::User& u, const std::string& id, const PayBackBody& b, const std::string& key,
          const std::string& hash) { return svc.PayBack(u, id, toPayBack(b), key, hash); });
}

void voidCollection(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<VoidBody>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  auto c = svc.VoidCollection(r.Param("id"), actorOf(r), body->reason);
  if (!c) return httpx::WriteError(w, r, c.error());
  httpx::WriteJSON(w, 200, ToJSON(*c));
}

void receiptOf(const Deps& d, httpx::Request& r, httpx::Response& w) {
  auto slip = slipText(d, r);
  if (!slip) return httpx::WriteError(w, r, slip.error());
  httpx::WriteJSON(w, 200, nlohmann::ordered_json{{"text", slip->text}, {"width_mm", slip->width_mm}});
}

void printSlip(const Deps& d, httpx::Request& r, httpx::Response& w) {
  auto slip = slipText(d, r);
  if (!slip) return httpx::WriteError(w, r, slip.error());
  if (!d.printer) return httpx::WriteError(w, r, errNoPrinter());
  if (auto done = d.printer->Print({}, slip->text); !done) return httpx::WriteError(w, r, done.error());
  httpx::WriteJSON(w, 200, nlohmann::ordered_json{{"printed", true}});
}

}  // namespace

void Handler::Routes(api::Router& r) const {
  const Service* s = &svc;
  auto bind = [s](void (*fn)(const Service&, httpx::Request&, httpx::Response&)) {
    return [s, fn](httpx::Request& req, httpx::Response& w) { fn(*s, req, w); };
  };
  // Shared by the slip routes for the router's life.
  auto deps = std::make_shared<const Deps>(Deps{svc, shop, printer});
  auto slip = [deps](void (*fn)(const Deps&, httpx::Request&, httpx::Response&)) {
    return [deps, fn](httpx::Request& req, httpx::Response& w) { fn(*deps, req, w); };
  };
  r.Get("/customers", bind(list));
  r.Post("/customers", bind(create));
  r.Get("/customers/collections/{id}/receipt", slip(receiptOf));
  r.Post("/customers/collections/{id}/print", slip(printSlip));
  r.Get("/customers/{id}", bind(get));
  r.Put("/customers/{id}", bind(update));
  r.Get("/customers/{id}/statement", bind(statement));
  r.Get("/customers/{id}/open-sales", bind(openSales));
  r.Post("/customers/{id}/payments", bind(collect));
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));
    g.Post("/customers/{id}/deactivate", bind(deactivate));
    g.Post("/customers/collections/{id}/void", bind(voidCollection));
    g.Post("/customers/{id}/payback", bind(payBack));
  });
}

}  // namespace tavro::customers
