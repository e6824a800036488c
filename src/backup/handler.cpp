/*
 * Turns HTTP requests into calls on the backup service and the optional cloud uploader, and their
 * results into JSON replies or a streamed download. A restore takes two requests: staging a file
 * or a local snapshot answers with a preview and its staged_id, and confirming applies what is
 * staged and sets the restart to follow the answer. The signed-in and the setup routes share the
 * same functions for this, so they behave alike apart from their guards and the acting user. The
 * route closures hold plain pointers to the service and the uploader, which must therefore outlive
 * the router.
 */
#include "backup/handler.hpp"

#include <nlohmann/json.hpp>

#include "api/kit.hpp"
#include "audit/audit.hpp"
#include "backup/cloud.hpp"
#include "backup/export.hpp"
#include "backup/internal.hpp"
#include "backup/keys.hpp"
#include "base/instant.hpp"
#include "db/pool.hpp"
#include "db/tx.hpp"
#include "httpx/body.hpp"
#include "httpx/decode.hpp"
#include "httpx/json.hpp"
#include "logging/logging.hpp"
#include "settings/settings.hpp"
#include "text/text.hpp"
#include "users/auth.hpp"

namespace tavro::backup {
namespace {

using httpx::Request;
using httpx::Response;
using nlohmann::ordered_json;

// The setting holds the recipient string of the confirmed key rather than a yes or no, so a
// confirmation counts for that one key.
constexpr std::string_view kConfirmedFor = "backup_recovery_key_confirmed_for";

ordered_json timeOrNull(const std::optional<Instant>& t) {
  return t ? ordered_json(FormatJSONInstant(*t)) : ordered_json(nullptr);
}

ordered_json snapshotJSON(const Snapshot& s) {
  return {{"name", s.name}, {"at", FormatJSONInstant(s.at)}, {"size_bytes", s.size_bytes}};
}

TAVRO_FIXED_ERROR(ErrAlreadyConfirmed, apperr::Conflict, "already_confirmed",
                  "The recovery key was already written down and can't be shown again.")

// The owner confirmed writing down the recovery key of the current key.
Result<bool> recoveryKeyConfirmed(Service& svc) {
  // Checked before anything else because the key is dereferenced below; callers that get a value
  // back may rely on the key being there.
  if (!svc.Key()) return Fail(ErrKeyUnavailable());
  std::string confirmed_for;
  const bool found =
      TRY(svc.pool().Read([&](db::Conn& c) { return settings::Get(c, kConfirmedFor, confirmed_for); }));
  // A value stored for another key counts as unconfirmed: after backup.key is replaced the strings
  // differ, and the new recovery key can be shown and confirmed.
  return found && confirmed_for == svc.Key()->ToRecipient().String();
}

// Needs no key check of its own, since recoveryKeyConfirmed already fails without one. The reply
// carries the secret itself, hence no-store.
Result<api::Reply> showRecoveryKey(Service& svc, Request&) {
  api::Reply w;
  if (TRY(recoveryKeyConfirmed(svc))) return Fail(ErrAlreadyConfirmed());
  w.SetHeader("Cache-Control", "no-store");
  httpx::WriteJSON(w, 200, {{"recovery_key", FormatRecoveryKey(*svc.Key())}, {"confirmed", false}});
  return w;
}

Result<api::Reply> confirmRecoveryKey(Service& svc, Request& req) {
  if (!svc.Key()) return Fail(ErrKeyUnavailable());
  // The recipient is the public half of the key, so the setting and the audit record below hold
  // nothing that decrypts a backup.
  const std::string rcpt = svc.Key()->ToRecipient().String();
  const users::User* u = users::FromContext(req);
  const Instant now = svc.clock().Now();
  // The setting and its audit record share one transaction, so that a confirmation isn't kept
  // without its record.
  TRY(db::WithTx(svc.pool(), [&](db::Conn& tx) -> Result<void> {
    TRY(settings::Set(tx, kConfirmedFor, rcpt, now));
    return audit::Record(tx, {.user_id = u ? std::string_view(u->id) : std::string_view(),
                              .action = "backup.recovery_key_confirmed",
                              .entity = "backup_key",
                              .entity_id = rcpt,
                              .at = now});
  }));
  return api::JSONReply(200, {{"confirmed", true}});
}

Result<api::Reply> exportBackup(Service& svc, Request&) {
  api::Reply w;
  if (!svc.Key()) return Fail(ErrKeyUnavailable());
  // Done before the reply is filled in, so a failure here still goes out as an ordinary error
  // instead of a broken download.
  auto prepared = TRY(PrepareExport(svc, std::stop_token{}));
  w.status = 200;
  w.SetHeader("Content-Type", "application/octet-stream");
  w.SetHeader("Content-Disposition", "attachment; filename=\"" + prepared.name + "\"");
  w.SetHeader("Cache-Control", "no-store");
  // A failure once bytes went out aborts the connection: the download ends
  // without its final chunk, so the browser never keeps a cut file as whole.
  w.stream = [from = prepared, to = svc.Key()->ToRecipient()](const httpx::Sink& sink) -> Result<void> {
    // This runs after exportBackup has returned, which is why the closure owns copies of the
    // prepared export and the recipient. The sink reports a lost client as false; turning that
    // into an error is what makes WriteExport stop.
    auto sent = WriteExport(
        [&sink](std::string_view d) -> Result<void> {
          if (!sink(d)) return Fail("the client went away");
          return {};
        },
        from, to);
    // The client can't be sent an error body any more at this point, so the reason is logged here
    // before the failure is passed up.
    if (!sent) logging::Error("backup export failed", {{"err", sent.error()}});
    return sent;
  };
  return w;
}

// Shared by the local and the upload staging routes, so a client can handle both previews alike
// and send the staged_id back when confirming.
ordered_json previewJSON(const Preview& p) {
  return {{"shop_name", p.shop_name}, {"last_activity_at", timeOrNull(p.last_activity_at)},
          {"sales", p.sales},         {"products", p.products},
          {"source", p.source},       {"staged_id", p.staged_id}};
}

// The body of POST /backup/restore/local.
struct LocalRestore {
  std::string name;
  TAVRO_JSON_FIELDS(name);
};

// Both upload routes: the body is the backup file itself, read as it
// arrives, so that a file of up to the upload cap is never held in memory.
Result<api::Reply> stageUpload(Service& svc, Request& req) {
  // The recovery key travels in a header because the body is the raw file and has no room for
  // other fields.
  auto staged =
      TRY(svc.StageUpload(std::stop_token{}, httpx::BodyOf(req), req.Header("X-Tavro-Recovery-Key")));
  return api::JSONReply(200, previewJSON(staged));
}

// The optional body of both confirm routes: the preview's staged_id.
struct ConfirmBody {
  // Optional, so that a missing id (apply whatever is staged) stays distinct from an id that was
  // sent, even an empty one.
  std::optional<std::string> staged_id;
  TAVRO_JSON_FIELDS(staged_id);
};

// Both confirm routes: the restart follows once the client has the answer.
// Without a body (or without its staged_id) whatever is staged is applied.
Result<api::Reply> confirmRestore(Service& svc, const std::function<void()>& restart, Request& req) {
  api::Reply w;
  const users::User* u = users::FromContext(req);
  std::optional<std::string> staged_id;
  // A body of nothing but white space skips the decoder, as it would not parse as JSON; staged_id
  // then stays unset.
  if (!text::Trim(req.body).empty()) {
    auto in = TRY(httpx::DecodeJSON<ConfirmBody>(req));
    staged_id = std::move(in.staged_id);
  }
  // Set by the callback, which refers to this local and so has to run before ConfirmRestore
  // returns. The restart below depends on it.
  bool confirmed = false;
  // The views point into `u` and the local staged_id, both of which live past this call. Without a
  // signed-in user, as during setup, the actor is the empty string.
  TRY(svc.ConfirmRestore([&confirmed] { confirmed = true; }, u ? std::string_view(u->id) : std::string_view(),
                         staged_id ? std::optional<std::string_view>(*staged_id) : std::nullopt));
  httpx::WriteJSON(w, 200, {{"restarting", true}});
  // Handed over to run after sending, since restarting here could cut off the reply. An empty
  // restart function is skipped because calling one would throw.
  if (confirmed && restart) w.after_sent = restart;
  return w;
}

// The secret is reduced to whether one is set, so both the read and the save route can answer with
// this view without giving it away.
ordered_json cloudView(const CloudConfig& c) {
  return {{"enabled", c.enabled},
          {"endpoint", c.endpoint},
          {"region", c.region},
          {"bucket", c.bucket},
          {"prefix", c.prefix},
          {"access_key_id", c.access_key_id},
          {"secret_set", !c.secret_access_key.empty()}};
}

void cloudRoutes(api::Router& g, Uploader* up) {
  g.Get("/backup/cloud", api::Handle([up](Request&) -> Result<api::Reply> {
          api::Reply w;
          auto cfg = TRY(up->Config());
          w.SetHeader("Cache-Control", "no-store");
          httpx::WriteJSON(w, 200, cloudView(cfg));
          return w;
        }));
  g.Put("/backup/cloud", api::Handle([up](Request& req) -> Result<api::Reply> {
          auto in = TRY(httpx::DecodeJSON<CloudConfig>(req));
          const users::User* u = users::FromContext(req);
          // The reply is built from what Update returns, not from the request. A failed update
          // leaves here, so an upload run is triggered only after the settings were accepted.
          auto saved = TRY(up->Update(u ? std::string_view(u->id) : std::string_view(), std::move(in)));
          up->Trigger();
          return api::JSONReply(200, cloudView(saved));
        }));
  g.Post("/backup/cloud/test", api::Handle([up](Request&) -> Result<api::Reply> {
           TRY(up->TestConnection(std::stop_token{}));
           return api::JSONReply(200, {{"ok", true}});
         }));
}

}  // namespace

void Handler::Routes(api::Router& r) const {
  // The closures outlive this call, so they capture this pointer, and copies of the restart
  // function and the uploader pointer, rather than the handler itself.
  Service* svc = &service_;
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));
    g.Post(
        "/backup/now", api::Handle([svc](Request&) -> Result<api::Reply> {
          auto made = TRY(svc->TakeSnapshot(std::stop_token{}));
          return api::JSONReply(200, {{"snapshot", snapshotJSON(made.snapshot)}, {"created", made.created}});
        }));
    g.Get("/backup/status", api::Handle([svc, up = cloud_](Request&) -> Result<api::Reply> {
            api::Reply w;
            const Status st = svc->GetStatus();
            // Without an uploader a default CloudStatus stands in, so the "cloud" object has the
            // same fields either way.
            const CloudStatus cs = up ? up->Status() : CloudStatus{};
            ordered_json cloud = {{"enabled", cs.enabled},
                                  {"last_uploaded", cs.last_uploaded},
                                  {"last_upload_at", timeOrNull(cs.last_upload_at)},
                                  {"last_error", cs.last_error}};
            httpx::WriteJSON(w, 200,
                             {{"last_snapshot_at", timeOrNull(st.last_snapshot_at)},
                              {"last_error", st.last_error},
                              {"cloud", std::move(cloud)}});
            return w;
          }));
  });
  r.Group([&](api::Router& g) {
    // A second group, because the role check applies to a whole group: managers can take snapshots
    // and see the status, while everything below is for owners.
    g.Use(users::RequireRole({users::Role::Owner}));
    g.Get("/backup/snapshots", api::Handle([svc](Request&) -> Result<api::Reply> {
            auto list = TRY(ListSnapshots(svc->Dir()));
            // Starts as an explicit array so that an empty list is sent as [] and not as null.
            ordered_json out = ordered_json::array();
            for (const Snapshot& s : list) out.push_back(snapshotJSON(s));
            return api::JSONReply(200, out);
          }));
    g.Get("/backup/export", api::Handle([svc](Request& req) { return exportBackup(*svc, req); }));
    g.Post("/backup/restore/local", api::Handle([svc](Request& req) -> Result<api::Reply> {
             auto in = TRY(httpx::DecodeJSON<LocalRestore>(req));
             auto staged = TRY(svc->StageLocal(std::stop_token{}, in.name));
             return api::JSONReply(200, previewJSON(staged));
           }));
    g.Post("/backup/restore/confirm", api::Handle([svc, restart = restart_](Request& req) {
             return confirmRestore(*svc, restart, req);
           }));
    g.Get("/backup/recovery-key", api::Handle([svc](Request& req) { return showRecoveryKey(*svc, req); }));
    g.Post("/backup/recovery-key/confirm",
           api::Handle([svc](Request& req) { return confirmRecoveryKey(*svc, req); }));
    g.Get("/backup/recovery-key/status", api::Handle([svc](Request&) -> Result<api::Reply> {
            const bool confirmed = TRY(recoveryKeyConfirmed(*svc));
            return api::JSONReply(200, {{"confirmed", confirmed}});
          }));
    if (cloud_) cloudRoutes(g, cloud_);
  });
}

void Handler::UploadRoutes(api::Router& r) const {
  Service* svc = &service_;
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner}));
    // Registered as a stream with its own size limit, by default 1 GiB (1073741824 bytes), so the
    // body reaches stageUpload as a reader.
    g.Stream("POST", "/backup/restore/upload", static_cast<std::uint64_t>(UploadCap()),
             api::Handle([svc](Request& req) { return stageUpload(*svc, req); }));
  });
}

void Handler::SetupUploadRoutes(api::Router& r) const {
  Service* svc = &service_;
  // No role is required here, since a shop that isn't set up has no owner to sign in; the guards
  // come from whoever mounts this group.
  r.Stream("POST", "/setup/restore/upload", static_cast<std::uint64_t>(UploadCap()),
           api::Handle([svc](Request& req) { return stageUpload(*svc, req); }));
}

void Handler::SetupRoutes(api::Router& r) const {
  Service* svc = &service_;
  r.Post("/setup/restore/confirm",
         api::Handle([svc, restart = restart_](Request& req) { return confirmRestore(*svc, restart, req); }));
}

}  // namespace tavro::backup
