/*
 * Translates HTTP requests on customers into calls on Service and turns the results into JSON
 * replies. A typical handler decodes the body into one of the structs below, converts it to the
 * service's own record, takes the user from the request and lets TRY return the first error.
 * Taking a collection and paying back go through Posting, which adds the idempotency key and
 * fingerprint. The two slip routes share SlipText, so viewing and printing follow the same access
 * rule. Routes ties handlers to paths and keeps some for owners and managers.
 */
#include "customers/handler.hpp"

#include <nlohmann/json.hpp>

#include "api/kit.hpp"
#include "cashup/date.hpp"
#include "customers/collection.hpp"
#include "customers/errors.hpp"
#include "httpx/decode.hpp"
#include "httpx/empty_body.hpp"
#include "httpx/json.hpp"
#include "idem/idem.hpp"
#include "idem/posting.hpp"
#include "printer/printer.hpp"
#include "receipt/receipt.hpp"
#include "users/auth.hpp"

namespace tavro::customers {
namespace {

// The optional limit and the no_limit flag are separate, so "no limit was given" and "no limit is
// wanted" stay distinct values on their way to the service.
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

// Sales chosen by hand come in allocations; with an empty list the service spreads the whole
// amount over the oldest open sales first.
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

struct Deps {
  // A reference, so the service must outlive the routes that hold these Deps. An empty shop
  // function and a null printer are both allowed and handled where they are used.
  const Service& svc;
  ShopInfoFunc shop;
  Printer* printer;
};

// Only "1" turns a flag of the list on.
bool Flag(const httpx::Request& r, std::string_view name) { return r.Query(name).value_or("") == "1"; }

// Filled by position: name and phone are both strings, so reordering the fields of CustomerBody
// would swap them without a compile error.
CustomerBody ToBody(const Body& b) { return {b.name, b.phone, b.credit_limit_pesewas, b.no_limit}; }

NewCollection ToCollection(const CollectionBody& b) {
  NewCollection n{b.method, b.amount_pesewas, b.momo_ref, {}};
  n.allocations.reserve(b.allocations.size());
  for (const AllocationBody& a : b.allocations) n.allocations.push_back({a.sale_id, a.amount_pesewas});
  return n;
}

NewPayBack ToPayBack(const PayBackBody& b) { return {b.method, b.amount_pesewas, b.momo_ref, b.note}; }

// An idempotent posting on a customer: the key is checked before the body
// is read, and the fingerprint covers the path's customer and the raw body.
template <class Body, class Out, class Call>
Result<api::Reply> Posting(httpx::Request& r, std::string_view scope, Call call) {
  // Body here is the template parameter, which hides the struct of that name above.
  auto in = TRY(idem::ReadKeyed<Body>(r));
  const std::string id = r.Param("id");
  // The scope keeps a collection and a pay-back with identical bodies apart. Since the raw text is
  // hashed, not the decoded fields, a repeat must send the same bytes to match; even an added
  // space makes it a different request.
  const std::string hash = idem::Hash(scope, {id, in.raw});
  Posted<Out> posted = TRY(call(users::ActorOf(r), id, in.body, in.key, hash));
  return idem::PostedReply(posted.replayed, ToJSON(posted.value));
}

// The slip of a collection as text, for the paper width of the settings.
struct Slip {
  std::string text;
  std::int64_t width_mm = 80;
};

Result<Slip> SlipText(const Deps& d, const httpx::Request& r) {
  const users::User u = users::ActorOf(r);
  const CollectionWithCreator found = TRY(d.svc.GetCollection(r.Param("id")));
  const Collection& c = found.collection;
  // A cashier may see any slip of today and their own from any day. Another cashier's slip from
  // yesterday meets all three conditions and is refused; so is an older one with no recorded
  // creator, as "" never equals the user's id. The answer is "not found" rather than "forbidden",
  // so it does not reveal that the collection exists.
  if (u.role == users::Role::Cashier && found.created_by != u.id &&
      c.business_date != cashup::LocalDate(d.svc.clock.Now()))
    return Fail(ErrCollectionNotFound());
  // Without a shop function the slip uses the defaults of ShopInfo; if the function fails, so does
  // the request.
  const ShopInfo shop = d.shop ? TRY(d.shop()) : ShopInfo{};
  // A voided collection still gets a slip, with the flag passed on to the renderer.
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
  // The same setting lays out the text and is returned as width_mm, so the two agree.
  const int width = static_cast<int>(shop.receipt_width);
  return Slip{receipt::RenderCollection(width, slip), shop.receipt_width};
}

Result<api::Reply> List(const Service& svc, httpx::Request& r) {
  return api::ListReply(TRY(svc.List(r.Query("q").value_or(""), Flag(r, "debtors"), Flag(r, "inactive"))));
}

Result<api::Reply> Create(const Service& svc, httpx::Request& r) {
  auto body = TRY(httpx::DecodeJSON<Body>(r));
  return api::JSONReply(201, ToJSON(TRY(svc.Create(ToBody(body), users::ActorOf(r)))));
}

Result<api::Reply> Get(const Service& svc, httpx::Request& r) {
  return api::JSONReply(200, ToJSON(TRY(svc.Get(r.Param("id")))));
}

Result<api::Reply> Update(const Service& svc, httpx::Request& r) {
  auto body = TRY(httpx::DecodeJSON<Body>(r));
  return api::JSONReply(200, ToJSON(TRY(svc.Update(r.Param("id"), users::ActorOf(r), ToBody(body)))));
}

Result<api::Reply> StatementOf(const Service& svc, httpx::Request& r) {
  return api::JSONReply(200, ToJSON(TRY(svc.StatementOf(r.Param("id")))));
}

Result<api::Reply> OpenSales(const Service& svc, httpx::Request& r) {
  return api::ListReply(TRY(svc.OpenSales(r.Param("id"))));
}

Result<api::Reply> Deactivate(const Service& svc, httpx::Request& r) {
  // Read before the service is called, so a failure here leaves the customer unchanged.
  TRY(httpx::ReadEmptyBody(r));
  return api::JSONReply(200, ToJSON(TRY(svc.Deactivate(r.Param("id"), users::ActorOf(r)))));
}

Result<api::Reply> Collect(const Service& svc, httpx::Request& r) {
  return Posting<CollectionBody, Collection>(
      r, kCollectScope,
      [&](const users::User& u, const std::string& id, const CollectionBody& b, const std::string& key,
          const std::string& hash) { return svc.ReceivePayment(u, id, ToCollection(b), key, hash); });
}

Result<api::Reply> PayBack(const Service& svc, httpx::Request& r) {
  return Posting<PayBackBody, PayBackResult>(
      r, kPayBackScope,
      [&](const users::User& u, const std::string& id, const PayBackBody& b, const std::string& key,
          const std::string& hash) { return svc.PayBack(u, id, ToPayBack(b), key, hash); });
}

Result<api::Reply> VoidCollection(const Service& svc, httpx::Request& r) {
  auto body = TRY(httpx::DecodeJSON<VoidBody>(r));
  return api::JSONReply(200, ToJSON(TRY(svc.VoidCollection(r.Param("id"), users::ActorOf(r), body.reason))));
}

Result<api::Reply> ReceiptOf(const Deps& d, httpx::Request& r) {
  auto slip = TRY(SlipText(d, r));
  return api::JSONReply(200, nlohmann::ordered_json{{"text", slip.text}, {"width_mm", slip.width_mm}});
}

Result<api::Reply> PrintSlip(const Deps& d, httpx::Request& r) {
  auto slip = TRY(SlipText(d, r));
  // Checked after the slip is built, so a collection the user may not see gives the same error
  // with or without a printer.
  if (!d.printer) return Fail(printer::ErrNotConfigured());
  // No idempotency key is involved: repeating the request prints again.
  TRY(d.printer->Print({}, slip.text));
  return api::JSONReply(200, nlohmann::ordered_json{{"printed", true}});
}

}  // namespace

void Handler::Routes(api::Router& r) const {
  const Service* s = &svc;
  // Shared by the slip routes for the router's life.
  auto deps = std::make_shared<const Deps>(Deps{svc, shop, printer});
  // The lambda copies the shared pointer, because the local deps is gone once Routes returns while
  // the handlers go on running.
  auto slip = [deps](Result<api::Reply> (*fn)(const Deps&, httpx::Request&)) {
    return api::Handle([deps, fn](httpx::Request& req) { return fn(*deps, req); });
  };
  r.Get("/customers", api::Bind(s, List));
  r.Post("/customers", api::Bind(s, Create));
  // Under /customers/collections the id is the collection's; directly under /customers it is the
  // customer's.
  r.Get("/customers/collections/{id}/receipt", slip(ReceiptOf));
  r.Post("/customers/collections/{id}/print", slip(PrintSlip));
  r.Get("/customers/{id}", api::Bind(s, Get));
  r.Put("/customers/{id}", api::Bind(s, Update));
  r.Get("/customers/{id}/statement", api::Bind(s, StatementOf));
  r.Get("/customers/{id}/open-sales", api::Bind(s, OpenSales));
  r.Post("/customers/{id}/payments", api::Bind(s, Collect));
  // The role check covers only the routes added to g. Cashiers can reach the others, including
  // taking payments, so a new route for managers belongs in this group.
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));
    g.Post("/customers/{id}/deactivate", api::Bind(s, Deactivate));
    g.Post("/customers/collections/{id}/void", api::Bind(s, VoidCollection));
    g.Post("/customers/{id}/payback", api::Bind(s, PayBack));
  });
}

}  // namespace tavro::customers
