// The backup routes, mounted inside the signed-in group:
//
//   POST /backup/now        owner, manager  {snapshot, created}
//   GET  /backup/status     owner, manager  the backup status
//   GET  /backup/snapshots  owner           the local snapshots, newest first
//   GET  /backup/export     owner           the encrypted export, a download
//   POST /backup/restore/local    owner  {name} -> the preview of the staged snapshot
//   POST /backup/restore/confirm  owner  {restarting: true}, then the server restarts
//   GET  /backup/recovery-key          owner  the recovery key, until confirmed
//   POST /backup/recovery-key/confirm  owner  {confirmed: true}
//   GET  /backup/recovery-key/status   owner  {confirmed}
//   GET  /backup/cloud       owner  the cloud settings, never the secret
//   PUT  /backup/cloud       owner  saves them and asks for an upload run
//   POST /backup/cloud/test  owner  {ok: true} once a test object went and came
//
// The cloud routes are mounted only with an uploader. Further groups, each
// mounted by the router behind its own guards:
//
//   UploadRoutes       (upload header, signed in)
//     POST /backup/restore/upload  owner  the raw backup file (optional
//                                         X-Tavro-Recovery-Key) -> the preview
//   SetupUploadRoutes  (upload header, loopback, not set up)
//     POST /setup/restore/upload   as /backup/restore/upload
//   SetupRoutes        (JSON, loopback, not set up)
//     POST /setup/restore/confirm  as /backup/restore/confirm, no actor
#pragma once

#include <functional>

#include "api/router.hpp"
#include "backup/backup.hpp"

namespace tavro::backup {

class Uploader;

class Handler {
 public:
  Handler(Service& service, std::function<void()> restart, Uploader* cloud = nullptr)
      : service_(service), restart_(std::move(restart)), cloud_(cloud) {}
  void Routes(api::Router& r) const;
  void UploadRoutes(api::Router& r) const;
  void SetupUploadRoutes(api::Router& r) const;
  void SetupRoutes(api::Router& r) const;

 private:
  Service& service_;
  std::function<void()> restart_;
  Uploader* cloud_;
};

}  // namespace tavro::backup
