#include "backup/handler.hpp"

#include <nlohmann/json.hpp>

#include "base/instant.hpp"
#include "httpx/json.hpp"
#include "users/auth.hpp"

namespace tavro::backup {
namespace {

using httpx::Request;
using httpx::Response;
using nlohmann::ordered_json;

ordered_json timeOrNull(const std::optional<Instant>& t) {
  return t ? ordered_json(FormatJSONInstant(*t)) : ordered_json(nullptr);
}

ordered_json snapshotJSON(const Snapshot& s) {
  return {{"name", s.name}, {"at", FormatJSONInstant(s.at)}, {"size_bytes", s.size_bytes}};
}

}  // namespace

void Handler::Routes(api::Router& r) const {
  Service* svc = &service_;
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));
    g.Post("/backup/now", [svc](Request& req, Response& w) {
      auto made = svc->TakeSnapshot(std::stop_token{});
      if (!made) return httpx::WriteError(w, req, made.error());
      httpx::WriteJSON(w, 200, {{"snapshot", snapshotJSON(made->snapshot)}, {"created", made->created}});
    });
    g.Get("/backup/status", [svc](Request&, Response& w) {
      const Status st = svc->GetStatus();
      ordered_json cloud = {
          {"enabled", false}, {"last_uploaded", ""}, {"last_upload_at", nullptr}, {"last_error", ""}};
      httpx::WriteJSON(w, 200,
                       {{"last_snapshot_at", timeOrNull(st.last_snapshot_at)},
                        {"last_error", st.last_error},
                        {"cloud", std::move(cloud)}});
    });
  });
  r.Group([&](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner}));
    g.Get("/backup/snapshots", [svc](Request& req, Response& w) {
      auto list = ListSnapshots(svc->Dir());
      if (!list) return httpx::WriteError(w, req, list.error());
      ordered_json out = ordered_json::array();
      for (const Snapshot& s : *list) out.push_back(snapshotJSON(s));
      httpx::WriteJSON(w, 200, out);
    });
  });
}

}  // namespace tavro::backup
