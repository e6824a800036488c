#include "cashup/handler.hpp"

#include <nlohmann/json.hpp>

#include "cashup/date.hpp"
#include "cashup/errors.hpp"
#include "httpx/decode.hpp"
#include "httpx/json.hpp"
#include "users/auth.hpp"

namespace tavro::cashup {
namespace {

using nlohmann::ordered_json;

struct CloseBody {
  std::int64_t opening_float_pesewas = 0;
  std::int64_t counted_cash_pesewas = 0;
  std::int64_t counted_momo_pesewas = 0;
  std::string note;
  TAVRO_JSON_FIELDS(opening_float_pesewas, counted_cash_pesewas, counted_momo_pesewas, note);
};

struct ReopenBody {
  std::string reason;
  TAVRO_JSON_FIELDS(reason);
};

struct SettingsBody {
  std::optional<std::int64_t> variance_threshold_pesewas;
  TAVRO_JSON_FIELDS(variance_threshold_pesewas);
};

// The signed-in user, or an empty one that no role test admits.
users::User actorOf(const httpx::Request& r) {
  const users::User* u = users::FromContext(r);
  return u ? *u : users::User{};
}

void answer(httpx::Request& r, httpx::Response& w, const Result<CashUp>& c) {
  if (!c) return httpx::WriteError(w, r, c.error());
  httpx::WriteJSON(w, 200, ToJSON(*c));
}

void today(const Service& svc, httpx::Request& r, httpx::Response& w) {
  answer(r, w, svc.Get(LocalDate(svc.clock.Now())));
}

void get(const Service& svc, httpx::Request& r, httpx::Response& w) {
  const std::string date = r.Param("date");
  const users::User actor = actorOf(r);
  if (actor.role == users::Role::Cashier && date != LocalDate(svc.clock.Now()))
    return httpx::WriteError(w, r, ErrCashierSeesToday());
  answer(r, w, svc.Get(date));
}

void close(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<CloseBody>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  answer(r, w,
         svc.Close(r.Param("date"), actorOf(r),
                   {body->opening_float_pesewas, body->counted_cash_pesewas, body->counted_momo_pesewas,
                    body->note}));
}

void reopen(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<ReopenBody>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  answer(r, w, svc.Reopen(r.Param("date"), body->reason, actorOf(r)));
}

void list(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto days = svc.List(r.Query("from").value_or(""), r.Query("to").value_or(""));
  if (!days) return httpx::WriteError(w, r, days.error());
  ordered_json out = ordered_json::array();
  for (const CashUpSummary& s : *days) out.push_back(ToJSON(s));
  httpx::WriteJSON(w, 200, out);
}

void getSettings(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto s = svc.GetSettings();
  if (!s) return httpx::WriteError(w, r, s.error());
  httpx::WriteJSON(w, 200, ToJSON(*s));
}

void updateSettings(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<SettingsBody>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  // A body without the threshold says nothing to store.
  if (!body->variance_threshold_pesewas) return httpx::WriteError(w, r, ErrInvalidThreshold());
  auto s = svc.UpdateSettings(*body->variance_threshold_pesewas, actorOf(r));
  if (!s) return httpx::WriteError(w, r, s.error());
  httpx::WriteJSON(w, 200, ToJSON(*s));
}

}  // namespace

void Handler::Routes(api::Router& r) const {
  const Service* s = &svc;
  auto bind = [s](void (*fn)(const Service&, httpx::Request&, httpx::Response&)) {
    return [s, fn](httpx::Request& req, httpx::Response& w) { fn(*s, req, w); };
  };
  using users::Role;
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({Role::Owner, Role::Manager, Role::Cashier}));
    g.Get("/cashups/today", bind(today));
    g.Get("/cashups/{date}", bind(get));
    g.Post("/cashups/{date}/close", bind(close));
  });
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({Role::Owner, Role::Manager}));
    g.Get("/cashups", bind(list));
  });
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({Role::Owner}));
    g.Post("/cashups/{date}/reopen", bind(reopen));
    g.Get("/cashup-settings", bind(getSettings));
    g.Put("/cashup-settings", bind(updateSettings));
  });
}

}  // namespace tavro::cashup
