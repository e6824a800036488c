#include "sales/handler.hpp"

#include <nlohmann/json.hpp>

#include "api/kit.hpp"
#include "httpx/decode.hpp"
#include "httpx/json.hpp"
#include "idem/idem.hpp"
#include "printer/printer.hpp"
#include "sales/errors.hpp"
#include "sales/internal.hpp"
#include "users/auth.hpp"

namespace tavro::sales {

namespace {

using nlohmann::ordered_json;

struct HoldBody {
  std::string label;
  ordered_json payload = ordered_json(ordered_json::value_t::discarded);
  TAVRO_JSON_FIELDS(label, payload);
};

// refund_method is taken and not used: refunds follow the sale's own
// payment methods.
struct VoidBody {
  std::string reason;
  std::string refund_method;
  TAVRO_JSON_FIELDS(reason, refund_method);
};

// The printer service's own answer when there is no printer at all.

bool SeesCosts(const users::User& u) { return !u.id.empty() && users::CanSeeCosts(u.role); }

// What the user may see of a sale: costs only for owners and managers.
// The sale's JSON text as `u` may see it.
std::string Present(Sale sale, const users::User& u) {
  if (!SeesCosts(u)) HideCosts(sale);
  return EncodeSale(sale);
}

// A sale a cashier may read: their own, of any day; another cashier's sale
// is answered as missing.
Result<Sale> VisibleSale(const Service& svc, const httpx::Request& r, const users::User& u) {
  Sale sale = TRY(svc.Get(r.Param("id")));
  if (u.role == users::Role::Cashier && sale.cashier_id != u.id) return Fail(ErrSaleNotFound());
  return sale;
}

void Catalogue(const Service& svc, Printer*, httpx::Request& r, httpx::Response& w) {
  const std::string known = r.Header("If-None-Match");
  auto made = svc.Catalogue(known);
  if (!made) return httpx::WriteError(w, r, made.error());
  CatalogueBody& out = *made;
  if (known == out.etag) {
    w.status = 304;
    w.body.clear();
  } else {
    httpx::WriteJSON(w, 200);
    // Megabytes at shop scale: sent from the kept answer itself, with its
    // length, rather than copied into the reply.
    w.SetHeader("Content-Length", std::to_string(out.body->size()));
    w.stream = [body = std::move(out.body)](const httpx::Sink& sink) -> Result<void> {
      if (!sink(*body)) return Fail("client gone");
      return {};
    };
  }
  w.SetHeader("ETag", out.etag);
  w.SetHeader("Cache-Control", "no-cache");
}

void GetSettings(const Service& svc, Printer*, httpx::Request& r, httpx::Response& w) {
  auto s = svc.ReadPOSSettings();
  if (!s) return httpx::WriteError(w, r, s.error());
  auto p = svc.ReadPrinterState();
  if (!p) return httpx::WriteError(w, r, p.error());
  ordered_json out = ToJSON(*s);
  out["printer"] = {{"configured", p->configured}, {"auto_print", p->auto_print}};
  httpx::WriteJSON(w, 200, out);
}

void UpdateSettings(const Service& svc, Printer*, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<POSSettingsUpdate>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  auto s = svc.UpdatePOSSettings(users::ActorOf(r).id, *body);
  if (!s) return httpx::WriteError(w, r, s.error());
  httpx::WriteJSON(w, 200, ToJSON(*s));
}

void Create(const Service& svc, Printer*, httpx::Request& r, httpx::Response& w) {
  const std::string key = r.Header("Idempotency-Key");
  if (!idem::ValidKey(key)) return httpx::WriteError(w, r, idem::ErrKeyRequired());
  auto raw = httpx::ReadBody(r);
  if (!raw) return httpx::WriteError(w, r, raw.error());
  auto in = httpx::DecodeBytes<NewSale>(*raw);
  if (!in) return httpx::WriteError(w, r, in.error());
  const std::string hash = idem::Hash(kCreateScope, {*raw});
  const users::User u = users::ActorOf(r);
  auto created = svc.Create(key, hash, u, *in);
  if (!created) return httpx::WriteError(w, r, created.error());
  const int status = created->replayed ? 200 : 201;
  if (SeesCosts(u)) {
    // The stored reply is what this user sees: no need to write it twice.
    httpx::WriteEncodedJSON(w, status, std::move(created->json));
  } else {
    httpx::WriteEncodedJSON(w, status, Present(std::move(created->sale), u));
  }
  if (created->replayed) w.SetHeader("Idempotent-Replay", "true");
}

void List(const Service& svc, Printer*, httpx::Request& r, httpx::Response& w) {
  const users::User u = users::ActorOf(r);
  std::string date, cashier;
  if (u.role == users::Role::Cashier) {
    // Today's own sales, whatever the query asks.
    cashier = u.id;
  } else {
    date = r.Query("date").value_or("");
    cashier = r.Query("cashier_id").value_or("");
  }
  auto list = svc.List(date, cashier);
  if (!list) return httpx::WriteError(w, r, list.error());
  api::WriteList(w, *list);
}

void Get(const Service& svc, Printer*, httpx::Request& r, httpx::Response& w) {
  const users::User u = users::ActorOf(r);
  auto sale = VisibleSale(svc, r, u);
  if (!sale) return httpx::WriteError(w, r, sale.error());
  httpx::WriteEncodedJSON(w, 200, Present(std::move(*sale), u));
}

void Receipt(const Service& svc, Printer*, httpx::Request& r, httpx::Response& w) {
  auto sale = VisibleSale(svc, r, users::ActorOf(r));
  if (!sale) return httpx::WriteError(w, r, sale.error());
  auto receipt = svc.ReceiptOf(*sale);
  if (!receipt) return httpx::WriteError(w, r, receipt.error());
  httpx::WriteJSON(w, 200, ordered_json{{"text", receipt->text}, {"width_mm", receipt->width_mm}});
}

void Print(const Service& svc, Printer* printer, httpx::Request& r, httpx::Response& w) {
  auto sale = VisibleSale(svc, r, users::ActorOf(r));
  if (!sale) return httpx::WriteError(w, r, sale.error());
  auto receipt = svc.ReceiptOf(*sale);
  if (!receipt) return httpx::WriteError(w, r, receipt.error());
  if (!printer) return httpx::WriteError(w, r, printer::ErrNotConfigured());
  if (auto done = printer->Print({}, receipt->text); !done) return httpx::WriteError(w, r, done.error());
  httpx::WriteJSON(w, 200, ordered_json{{"printed", true}});
}

void Void(const Service& svc, Printer*, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<VoidBody>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  const users::User u = users::ActorOf(r);
  auto sale = svc.Void(r.Param("id"), body->reason, u);
  if (!sale) return httpx::WriteError(w, r, sale.error());
  httpx::WriteEncodedJSON(w, 200, Present(std::move(*sale), u));
}

void ListHeld(const Service& svc, Printer*, httpx::Request& r, httpx::Response& w) {
  auto carts = svc.ListHeld(users::ActorOf(r));
  if (!carts) return httpx::WriteError(w, r, carts.error());
  std::string out = "[";
  for (const HeldCart& c : *carts) {
    if (out.size() > 1) out += ',';
    out += HeldCartJSON(c);
  }
  out += ']';
  httpx::WriteJSONText(w, 200, out);
}

void Hold(const Service& svc, Printer*, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<HoldBody>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  // The payload is kept as the screen wrote it, not as it decodes.
  const std::string_view payload = RawMember(r.body, "payload").value_or("");
  auto cart = svc.Hold(body->label, payload, users::ActorOf(r));
  if (!cart) return httpx::WriteError(w, r, cart.error());
  httpx::WriteJSONText(w, 201, HeldCartJSON(*cart));
}

void TakeHeld(const Service& svc, Printer*, httpx::Request& r, httpx::Response& w) {
  auto cart = svc.TakeHeld(r.Param("id"), users::ActorOf(r));
  if (!cart) return httpx::WriteError(w, r, cart.error());
  httpx::WriteJSONText(w, 200, HeldCartJSON(*cart));
}

}  // namespace

void Handler::Routes(api::Router& r) const {
  const Service* s = &svc;
  Printer* p = printer;
  r.Get("/pos/catalogue", api::Bind(s, p, Catalogue));
  r.Get("/pos/settings", api::Bind(s, p, GetSettings));
  r.Post("/sales", api::Bind(s, p, Create));
  r.Get("/sales", api::Bind(s, p, List));
  r.Get("/sales/{id}", api::Bind(s, p, Get));
  r.Get("/sales/{id}/receipt", api::Bind(s, p, Receipt));
  r.Post("/sales/{id}/print", api::Bind(s, p, Print));
  r.Get("/held-carts", api::Bind(s, p, ListHeld));
  r.Post("/held-carts", api::Bind(s, p, Hold));
  r.Post("/held-carts/{id}/take", api::Bind(s, p, TakeHeld));
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner}));
    g.Put("/pos/settings", api::Bind(s, p, UpdateSettings));
  });
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));
    g.Post("/sales/{id}/void", api::Bind(s, p, Void));
  });
}

}  // namespace tavro::sales
