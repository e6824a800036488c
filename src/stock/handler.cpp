#include "stock/handler.hpp"

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/kit.hpp"
#include "httpx/decode.hpp"
#include "httpx/json.hpp"
#include "stock/errors.hpp"
#include "users/auth.hpp"

namespace tavro::stock {

namespace {

struct OpeningBody {
  std::string variant_id;
  std::int64_t qty_milli = 0;
  std::int64_t cost_pesewas_per_base = 0;
  TAVRO_JSON_FIELDS(variant_id, qty_milli, cost_pesewas_per_base);
};

struct AdjustmentBody {
  std::string variant_id;
  std::string kind;
  std::int64_t qty_milli = 0;
  std::string reason;
  TAVRO_JSON_FIELDS(variant_id, kind, qty_milli, reason);
};

// A decimal integer with an optional sign, nothing else; empty when the
// text is not one or does not fit 64 bits.
std::optional<std::int64_t> parseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range is the larger one.
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v)) return std::nullopt;
  }
  if (negative) return v;
  if (v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -v;
}

Result<api::Reply> list(const Service& svc, httpx::Request& r) {
  api::Reply w;
  auto report = TRY(svc.List(r.Query("q").value_or(""), r.Query("category_id").value_or(""),
                             httpx::QueryBool(r, "low_only")));
  const users::User* u = users::FromContext(r);
  if (!u || !users::CanSeeCosts(u->role)) HideCosts(report);
  // Written row by row: the report of a whole catalogue never stands in
  // memory a second time as JSON (what it took goes back to the system
  // once the server is quiet, as the catalogue's list says).
  auto rows = std::make_shared<std::vector<StockRow>>(std::move(report.rows));
  const std::size_t count = rows->size();
  httpx::StreamJSONArray(
      w, 200, "{\"rows\":", count, [rows](std::size_t i) { return ToJSON((*rows)[i]); },
      ",\"totals\":" + httpx::EncodeJSON(ToJSON(report.totals)) + "}");
  return w;
}

Result<api::Reply> opening(const Service& svc, httpx::Request& r) {
  auto body = TRY(httpx::DecodeJSON<OpeningBody>(r));
  auto m =
      TRY(svc.Opening(users::ActorOf(r).id, body.variant_id, body.qty_milli, body.cost_pesewas_per_base));
  return api::JSONReply(201, ToJSON(m));
}

Result<api::Reply> adjust(const Service& svc, httpx::Request& r) {
  auto body = TRY(httpx::DecodeJSON<AdjustmentBody>(r));
  const Adjustment adj{body.variant_id, body.kind, body.qty_milli, body.reason};
  return api::JSONReply(201, ToJSON(TRY(svc.Adjust(users::ActorOf(r).id, adj))));
}

Result<api::Reply> history(const Service& svc, httpx::Request& r) {
  std::int64_t limit = 0;
  if (const std::string text = r.Query("limit").value_or(""); !text.empty()) {
    const auto parsed = parseInt(text);
    if (!parsed) return Fail(ErrInvalidLimit());
    limit = *parsed;
  }
  return api::ListReply(TRY(svc.History(r.Param("id"), r.Query("before").value_or(""), limit)));
}

Result<api::Reply> rebuild(const Service& svc, httpx::Request& r) {
  return api::JSONReply(200, ToJSON(TRY(svc.Rebuild(users::ActorOf(r).id))));
}

}  // namespace

void Routes(api::Router& r, const Service& svc) {
  const Service* s = &svc;
  r.Get("/stock", api::Bind(s, list));
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));
    g.Post("/stock/opening", api::Bind(s, opening));
    g.Post("/stock/adjustments", api::Bind(s, adjust));
    g.Get("/variants/{id}/movements", api::Bind(s, history));
  });
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner}));
    g.Post("/stock/rebuild", api::Bind(s, rebuild));
  });
}

}  // namespace tavro::stock
