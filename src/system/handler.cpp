#include "system/handler.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "api/kit.hpp"
#include "audit/audit.hpp"
#include "db/tx.hpp"
#include "httpx/decode.hpp"
#include "httpx/json.hpp"
#include "logging/logging.hpp"
#include "system/diagnostics.hpp"
#include "system/lan.hpp"
#include "system/notice_json.hpp"
#include "system/notices.hpp"
#include "users/auth.hpp"

namespace tavro::system {
namespace {

using httpx::Request;
using httpx::Response;
using DepsPtr = std::shared_ptr<const Deps>;

struct LANSwitch {
  bool enabled = false;
  TAVRO_JSON_FIELDS(enabled);
};

// A switch saves config.json inside its transaction and puts the old file
// back when the commit fails. Holding this across both keeps another
// switch's save from landing in between and being undone by that repair.
std::mutex& SwitchLock() {
  static std::mutex mu;
  return mu;
}

Result<api::Reply> GetLAN(const Deps& d, Request&) {
  auto cfg = TRY(d.config->Load());
  auto info = TRY(d.info());

  nlohmann::ordered_json urls = nlohmann::ordered_json::array();
  if (cfg.lan_mode) {
    auto addrs = LANAddresses();
    if (!addrs) {
      logging::Warn("lan addresses unavailable", {{"err", addrs.error()}});
    } else {
      for (const std::string& a : *addrs) urls.push_back("http://" + a + ":" + std::to_string(info.port));
    }
  }
  return api::JSONReply(200, {{"enabled", cfg.lan_mode}, {"port", info.port}, {"urls", std::move(urls)}});
}

Result<api::Reply> PutLAN(const Deps& d, Request& r) {
  api::Reply w;
  auto req = TRY(httpx::DecodeJSON<LANSwitch>(r));
  auto cfg = TRY(d.config->Load());
  if (req.enabled == cfg.lan_mode) {
    httpx::WriteJSON(w, 200, {{"restarting", false}});
    return w;
  }

  if (req.enabled) {
    auto configured = TRY(d.configured());
    if (!configured) return Fail(ErrSetupIncomplete());
  }

  const users::User* user = users::FromContext(r);
  config::Config next = cfg;
  next.lan_mode = req.enabled;
  const nlohmann::ordered_json before = cfg.lan_mode, after = next.lan_mode;

  std::lock_guard lock(SwitchLock());
  bool saved = false;
  auto done = db::WithTx(*d.db, [&](db::Conn& tx) -> Result<void> {
    TRY(audit::Record(tx, {user ? std::string_view(user->id) : std::string_view(), "system.lan_mode",
                           "config", "lan_mode", &before, &after, SystemClock::Get().Now()}));
    TRY(d.config->Save(next));
    saved = true;
    return {};
  });
  if (!done) {
    // The save went through but the commit did not: the audit entry is gone,
    // so the file must not keep a change nobody recorded.
    if (saved) {
      if (auto back = d.config->Save(cfg); !back)
        logging::Error("lan mode: config.json not put back after a failed commit", {{"err", back.error()}});
    }
    return Fail(done.error());
  }

  httpx::WriteJSON(w, 200, {{"restarting", true}});
  // Only once the client has its answer: the restart closes the listener.
  if (d.restart) w.after_sent = d.restart;
  return w;
}

Result<api::Reply> Diagnostics(const Deps& d, Request&) {
  api::Reply w;
  auto info = TRY(d.info());
  w.status = 200;
  w.SetHeader("Content-Type", "application/zip");
  w.SetHeader("Content-Disposition",
              "attachment; filename=\"" + DiagnosticsFileName(SystemClock::Get().Now()) + "\"");
  w.stream = [data_dir = d.data_dir, info = std::move(info)](const httpx::Sink& sink) -> Result<void> {
    auto written = WriteDiagnostics(sink, data_dir, info);
    // Past the first byte the status is sent; failing the stream makes the
    // transport cut the connection, so the browser sees a failed download
    // instead of keeping a truncated archive as a whole one.
    if (!written) logging::Error("diagnostics zip failed", {{"err", written.error()}});
    return written;
  };
  return w;
}

Result<api::Reply> ListNoticesRoute(const Deps& d, Request&) {
  auto list = TRY(ListNotices(d.data_dir));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Notice& n : list) out.push_back(NoticeToJSON(n));
  return api::JSONReply(200, out);
}

Result<api::Reply> DismissNoticeRoute(const Deps& d, Request& r) {
  api::Reply w;
  TRY(DismissNotice(d.data_dir, r.Param("id")));
  httpx::WriteJSON(w, 204);
  return w;
}

httpx::Handler Bind(const DepsPtr& d, Result<api::Reply> (*fn)(const Deps&, Request&)) {
  return api::Handle([d, fn](Request& r) { return fn(*d, r); });
}

}  // namespace

TAVRO_FIXED_ERROR(ErrSetupIncomplete, apperr::Conflict, "setup_incomplete",
                  "Finish setting up the shop first.")

Handler::Handler(Deps deps) : deps_(std::make_shared<const Deps>(std::move(deps))) {}

void Handler::Routes(api::Router& r) const {
  r.Group([&](api::Router& owner) {
    owner.Use(users::RequireRole({users::Role::Owner}));
    owner.Get("/system/diagnostics", Bind(deps_, Diagnostics));
    owner.Get("/system/lan", Bind(deps_, GetLAN));
    owner.Put("/system/lan", Bind(deps_, PutLAN));
    owner.Post("/system/notices/{id}/dismiss", Bind(deps_, DismissNoticeRoute));
  });
  r.Group([&](api::Router& staff) {
    staff.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));
    staff.Get("/system/notices", Bind(deps_, ListNoticesRoute));
  });
}

}  // namespace tavro::system
