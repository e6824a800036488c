/*
 * Answers the selling routes by turning each request into a call on the sales service and its
 * result into JSON. The handlers share one signature, so that binding can give them all the same
 * service and printer; a failed TRY ends a handler early with that error as its result. Reading,
 * showing the receipt of and printing a sale all go through one visibility check, and a sale sent
 * to someone who may not see costs is stripped of them before encoding. Some role limits sit in
 * the route groups at the end, others inside the handlers, so a change of access may need both
 * places.
 */
#include "sales/handler.hpp"

#include <nlohmann/json.hpp>

#include "api/kit.hpp"
#include "httpx/decode.hpp"
#include "httpx/json.hpp"
#include "idem/idem.hpp"
#include "idem/posting.hpp"
#include "printer/printer.hpp"
#include "sales/errors.hpp"
#include "sales/internal.hpp"
#include "users/auth.hpp"

namespace tavro::sales {

namespace {

using nlohmann::ordered_json;

struct HoldBody {
  std::string label;
  // The decoded value is not read afterwards, since Hold takes the raw text from the body. The
  // field still has to be declared, because a body with an unknown key is refused.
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
  // The sale was taken by value, so clearing its costs leaves the caller's object alone. The
  // encoder then drops the cost key altogether rather than writing null.
  if (!SeesCosts(u)) HideCosts(sale);
  return EncodeSale(sale);
}

// A sale a cashier may read: their own, of any day; another cashier's sale
// is answered as missing.
Result<Sale> VisibleSale(const Service& svc, const httpx::Request& r, const users::User& u) {
  Sale sale = TRY(svc.Get(r.Param("id")));
  // Only the cashier role is narrowed here; for other roles the sale passes whoever sold it.
  if (u.role == users::Role::Cashier && sale.cashier_id != u.id) return Fail(ErrSaleNotFound());
  return sale;
}

Result<api::Reply> Catalogue(const Service& svc, Printer*, httpx::Request& r) {
  api::Reply w;
  const std::string known = r.Header("If-None-Match");
  auto made = TRY(svc.Catalogue(known));
  CatalogueBody& out = made;
  // The header must equal the tag as a whole. One that lists several tags does not match and gets
  // the full answer.
  if (known == out.etag) {
    w.status = 304;
    w.body.clear();
  } else {
    httpx::WriteJSON(w, 200);
    // Megabytes at shop scale: sent from the kept answer itself, with its
    // length, rather than copied into the reply.
    w.SetHeader("Content-Length", std::to_string(out.body->size()));
    // Moving the body into the closure keeps it alive until the reply has been sent. Its size has
    // to be read before this move, which is why the length header is set first.
    w.stream = [body = std::move(out.body)](const httpx::Sink& sink) -> Result<void> {
      if (!sink(*body)) return Fail("client gone");
      return {};
    };
  }
  // Set on both branches, so a 304 carries the tag as well. With no-cache a browser may store the
  // catalogue but must ask again before using it.
  w.SetHeader("ETag", out.etag);
  w.SetHeader("Cache-Control", "no-cache");
  return w;
}

Result<api::Reply> GetSettings(const Service& svc, Printer*, httpx::Request&) {
  auto s = TRY(svc.ReadPOSSettings());
  auto p = TRY(svc.ReadPrinterState());
  ordered_json out = ToJSON(s);
  // The printer's state is kept apart from the POS settings, so it is added to their tree here.
  out["printer"] = {{"configured", p.configured}, {"auto_print", p.auto_print}};
  return api::JSONReply(200, out);
}

Result<api::Reply> UpdateSettings(const Service& svc, Printer*, httpx::Request& r) {
  auto body = TRY(httpx::DecodeJSON<POSSettingsUpdate>(r));
  return api::JSONReply(200, ToJSON(TRY(svc.UpdatePOSSettings(users::ActorOf(r).id, body))));
}

Result<api::Reply> Create(const Service& svc, Printer*, httpx::Request& r) {
  api::Reply w;
  auto in = TRY(idem::ReadKeyed<NewSale>(r));
  // The hash goes to the service beside the key, so that a key used again can be compared with the
  // request it first came with.
  const std::string hash = idem::Hash(kCreateScope, {in.raw});
  const users::User u = users::ActorOf(r);
  auto created = TRY(svc.Create(in.key, hash, u, in.body));
  const int status = created.replayed ? 200 : 201;
  // The ready text includes costs, so it may go out unchanged only to those who may see them; for
  // others the sale is encoded afresh without them.
  if (SeesCosts(u)) {
    // The stored reply is what this user sees: no need to write it twice.
    httpx::WriteEncodedJSON(w, status, std::move(created.json));
  } else {
    httpx::WriteEncodedJSON(w, status, Present(std::move(created.sale), u));
  }
  if (created.replayed) w.SetHeader("Idempotent-Replay", "true");
  return w;
}

Result<api::Reply> List(const Service& svc, Printer*, httpx::Request& r) {
  const users::User u = users::ActorOf(r);
  std::string date, cashier;
  // Leaving the date empty makes the service use today's business date. For the other roles an
  // absent cashier_id stays empty, which means all cashiers.
  if (u.role == users::Role::Cashier) {
    // Today's own sales, whatever the query asks.
    cashier = u.id;
  } else {
    date = r.Query("date").value_or("");
    cashier = r.Query("cashier_id").value_or("");
  }
  return api::ListReply(TRY(svc.List(date, cashier)));
}

Result<api::Reply> Get(const Service& svc, Printer*, httpx::Request& r) {
  api::Reply w;
  const users::User u = users::ActorOf(r);
  auto sale = TRY(VisibleSale(svc, r, u));
  httpx::WriteEncodedJSON(w, 200, Present(std::move(sale), u));
  return w;
}

Result<api::Reply> Receipt(const Service& svc, Printer*, httpx::Request& r) {
  auto sale = TRY(VisibleSale(svc, r, users::ActorOf(r)));
  auto receipt = TRY(svc.ReceiptOf(sale));
  return api::JSONReply(200, ordered_json{{"text", receipt.text}, {"width_mm", receipt.width_mm}});
}

Result<api::Reply> Print(const Service& svc, Printer* printer, httpx::Request& r) {
  auto sale = TRY(VisibleSale(svc, r, users::ActorOf(r)));
  auto receipt = TRY(svc.ReceiptOf(sale));
  // Checked after the sale and its receipt have been found, so an unknown sale is reported as such
  // even where no printer is set up.
  if (!printer) return Fail(printer::ErrNotConfigured());
  // An empty stop token can never ask for a stop, so nothing here cuts a job short. A printer
  // failure becomes the route's answer.
  TRY(printer->Print({}, receipt.text));
  return api::JSONReply(200, ordered_json{{"printed", true}});
}

Result<api::Reply> Void(const Service& svc, Printer*, httpx::Request& r) {
  api::Reply w;
  // A body that does not decode ends the request here, before the service is asked to void
  // anything.
  auto body = TRY(httpx::DecodeJSON<VoidBody>(r));
  const users::User u = users::ActorOf(r);
  auto sale = TRY(svc.Void(r.Param("id"), body.reason, u));
  httpx::WriteEncodedJSON(w, 200, Present(std::move(sale), u));
  return w;
}

Result<api::Reply> ListHeld(const Service& svc, Printer*, httpx::Request& r) {
  api::Reply w;
  auto carts = TRY(svc.ListHeld(users::ActorOf(r)));
  // The array is joined as text because parsing the carts into a tree could respell the numbers in
  // their payloads.
  std::string out = "[";
  for (const HeldCart& c : carts) {
    // The opening bracket alone has length 1, so the first cart gets no comma and each later one
    // does. With no carts the answer is [].
    if (out.size() > 1) out += ',';
    out += HeldCartJSON(c);
  }
  out += ']';
  httpx::WriteJSONText(w, 200, out);
  return w;
}

Result<api::Reply> Hold(const Service& svc, Printer*, httpx::Request& r) {
  api::Reply w;
  auto body = TRY(httpx::DecodeJSON<HoldBody>(r));
  // The payload is kept as the screen wrote it, not as it decodes.
  const std::string_view payload = RawMember(r.body, "payload").value_or("");
  auto cart = TRY(svc.Hold(body.label, payload, users::ActorOf(r)));
  httpx::WriteJSONText(w, 201, HeldCartJSON(cart));
  return w;
}

Result<api::Reply> TakeHeld(const Service& svc, Printer*, httpx::Request& r) {
  api::Reply w;
  // The service deletes the cart as it hands it over, so this reply is the only one that will
  // carry it.
  auto cart = TRY(svc.TakeHeld(r.Param("id"), users::ActorOf(r)));
  httpx::WriteJSONText(w, 200, HeldCartJSON(cart));
  return w;
}

}  // namespace

void Handler::Routes(api::Router& r) const {
  // The bindings get the addresses of the service and the printer, not of this Handler.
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
  // The role check covers only the routes added inside the group, so reading the settings stays
  // open while changing them does not.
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
