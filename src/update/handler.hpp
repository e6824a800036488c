// The update routes, mounted inside the signed-in group:
//
//   GET  /system/update          owner, manager  the update status
//   POST /system/update/check    owner           runs or joins a check; the status after it
//                                                (200 also when the check failed: see `error`)
//   POST /system/update/install  owner           202 {restarting: true}, then the server stops
//                                                for the launcher to install; or 409
#pragma once

#include "api/router.hpp"
#include "update/checker.hpp"

namespace tavro::update {

class Handler {
 public:
  explicit Handler(Checker& checker) : checker_(checker) {}
  void Routes(api::Router& r) const;

 private:
  Checker& checker_;
};

}  // namespace tavro::update
