// The backup routes, mounted inside the signed-in group:
//
//   POST /backup/now        owner, manager  {snapshot, created}
//   GET  /backup/status     owner, manager  the backup status
//   GET  /backup/snapshots  owner           the local snapshots, newest first
//   GET  /backup/export     owner           the encrypted export, a download
//   GET  /backup/recovery-key          owner  the recovery key, until confirmed
//   POST /backup/recovery-key/confirm  owner  {confirmed: true}
//   GET  /backup/recovery-key/status   owner  {confirmed}
#pragma once

#include <functional>

#include "api/router.hpp"
#include "backup/backup.hpp"

namespace tavro::backup {

class Handler {
 public:
  Handler(Service& service, std::function<void()> restart)
      : service_(service), restart_(std::move(restart)) {}
  void Routes(api::Router& r) const;

 private:
  Service& service_;
  std::function<void()> restart_;
};

}  // namespace tavro::backup
