// The installation's own routes, mounted inside the signed-in group:
//
//   GET  /system/diagnostics           owner            the diagnostics zip
//   GET  /system/lan                   owner            {enabled, port, urls}
//   PUT  /system/lan                   owner            {enabled} -> {restarting}
//   POST /system/notices/{id}/dismiss  owner            204
//   GET  /system/notices               owner, manager   the notices, oldest first
//
// Switching LAN mode records the change and saves config.json together, then
// restarts the server once the answer has gone out; the new mode takes
// effect at that restart.
#pragma once

#include <memory>

#include "api/router.hpp"
#include "apperr/apperr.hpp"
#include "system/deps.hpp"

namespace tavro::system {

// 409 `setup_incomplete`: LAN mode cannot be turned on before setup.
const apperr::Error& ErrSetupIncomplete();

class Handler {
 public:
  explicit Handler(Deps deps);
  void Routes(api::Router& r) const;

 private:
  std::shared_ptr<const Deps> deps_;
};

inline Handler NewHandler(Deps deps) { return Handler(std::move(deps)); }

}  // namespace tavro::system
