/*
 * Turns HTTP requests into calls on the cash-up service and its results into JSON replies. A
 * handler takes the date, query and body from the request, adds the signed-in user where the
 * service needs one, and passes a failure up through TRY instead of building a reply. Routes binds
 * the handlers to paths in three groups, each behind its own set of roles.
 */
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

// The threshold is optional so that a body without it can be told from one that sends 0, which is
// a valid setting.
struct SettingsBody {
  std::optional<std::int64_t> variance_threshold_pesewas;
  TAVRO_JSON_FIELDS(variance_threshold_pesewas);
};

// Shared by the handlers that reply with a whole day; a failed result leaves through TRY before
// any reply is made.
Result<api::Reply> answer(const Result<CashUp>& c) {
  const CashUp& got = TRY(c);
  return api::JSONReply(200, ToJSON(got));
}

Result<api::Reply> today(const Service& svc, httpx::Request&) {
  return answer(svc.Get(LocalDate(svc.clock.Now())));
}

Result<api::Reply> get(const Service& svc, httpx::Request& r) {
  const std::string date = r.Param("date");
  const users::User actor = users::ActorOf(r);
  // Service::Get takes no user, so the cashier's limit is kept here. It runs before the date is
  // checked, so a cashier asking for a malformed date gets this refusal too.
  if (actor.role == users::Role::Cashier && date != LocalDate(svc.clock.Now()))
    return Fail(ErrCashierSeesToday());
  return answer(svc.Get(date));
}

Result<api::Reply> close(const Service& svc, httpx::Request& r) {
  auto body = TRY(httpx::DecodeJSON<CloseBody>(r));
  return answer(svc.Close(
      r.Param("date"), users::ActorOf(r),
      {body.opening_float_pesewas, body.counted_cash_pesewas, body.counted_momo_pesewas, body.note}));
}

Result<api::Reply> reopen(const Service& svc, httpx::Request& r) {
  auto body = TRY(httpx::DecodeJSON<ReopenBody>(r));
  return answer(svc.Reopen(r.Param("date"), body.reason, users::ActorOf(r)));
}

// A missing bound becomes an empty string, which the service refuses as a bad range.
Result<api::Reply> list(const Service& svc, httpx::Request& r) {
  return api::ListReply(TRY(svc.List(r.Query("from").value_or(""), r.Query("to").value_or(""))));
}

Result<api::Reply> getSettings(const Service& svc, httpx::Request&) {
  return api::JSONReply(200, ToJSON(TRY(svc.GetSettings())));
}

Result<api::Reply> updateSettings(const Service& svc, httpx::Request& r) {
  auto body = TRY(httpx::DecodeJSON<SettingsBody>(r));
  // A body without the threshold says nothing to store.
  if (!body.variance_threshold_pesewas) return Fail(ErrInvalidThreshold());
  return api::JSONReply(200,
                        ToJSON(TRY(svc.UpdateSettings(*body.variance_threshold_pesewas, users::ActorOf(r)))));
}

}  // namespace

void Routes(api::Router& r, const Service& svc) {
  // The handlers are bound to this pointer, so the service must outlive the router.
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
