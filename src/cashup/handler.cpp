#include "cashup/handler.hpp"

#include <nlohmann/json.hpp>

#include "api/kit.hpp"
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

void answer(httpx::Request& r, httpx::Response& w, const Result<CashUp>& c) {
  if (!c) return httpx::WriteError(w, r, c.error());
  httpx::WriteJSON(w, 200, ToJSON(*c));
}

void today(const Service& svc, httpx::Request& r, httpx::Response& w) {
  answer(r, w, svc.Get(LocalDate(svc.clock.Now())));
}

void get(const Service& svc, httpx::Request& r, httpx::Response& w) {
  const std::string date = r.Param("date");
  const users::User actor = users::ActorOf(r);
  if (actor.role == users::Role::Cashier && date != LocalDate(svc.clock.Now()))
    return httpx::WriteError(w, r, ErrCashierSeesToday());
  answer(r, w, svc.Get(date));
}

void close(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<CloseBody>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  answer(r, w,
         svc.Close(r.Param("date"), users::ActorOf(r),
                   {body->opening_float_pesewas, body->counted_cash_pesewas, body->counted_momo_pesewas,
                    body->note}));
}

void reopen(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto body = httpx::DecodeJSON<ReopenBody>(r);
  if (!body) return httpx::WriteError(w, r, body.error());
  answer(r, w, svc.Reopen(r.Param("date"), body->reason, users::ActorOf(r)));
}

void list(const Service& svc, httpx::Request& r, httpx::Response& w) {
  auto days = svc.List(r.Query("from").value_or(""), r.Query("to").value_or(""));
  if (!days) return httpx::WriteError(w, r, days.error());
  api::WriteList(w, *days);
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
  auto s = svc.UpdateSettings(*body->variance_threshold_pesewas, users::ActorOf(r));
  if (!s) return httpx::WriteError(w, r, s.error());
  httpx::WriteJSON(w, 200, ToJSON(*s));
}

}  // namespace

void Handler::Routes(api::Router& r) const {
  const Service* s = &svc;
  using users::Role;
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({Role::Owner, Role::Manager, Role::Cashier}));
    g.Get("/cashups/today", api::Bind(s, today));
    g.Get("/cashups/{date}", api::Bind(s, get));
    g.Post("/cashups/{date}/close", api::Bind(s, close));
  });
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({Role::Owner, Role::Manager}));
    g.Get("/cashups", api::Bind(s, list));
  });
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({Role::Owner}));
    g.Post("/cashups/{date}/reopen", api::Bind(s, reopen));
    g.Get("/cashup-settings", api::Bind(s, getSettings));
    g.Put("/cashup-settings", api::Bind(s, updateSettings));
  });
}

}  // namespace tavro::cashup
