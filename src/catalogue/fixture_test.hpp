// For the HTTP tests of the catalogue and of product creation: a migrated
// database, an owner, a manager and a cashier signed in, and the shared
// routes server (testkit) serving the routes a test mounts behind the
// signed-in guard, as the API router does.
//
//   Shop shop;
//   Handler h{shop.catalogue};
//   shop.Serve([&](api::Router& r) { h.Routes(r); });
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "api/router.hpp"
#include "base/clock.hpp"
#include "catalogue/service.hpp"
#include "db/testing.hpp"
#include "testkit/routes.hpp"
#include "users/service.hpp"

namespace tavro::catalogue::testing {

using testkit::Reply;

class Shop {
 public:
  Shop() {
    for (const char* role : {"owner", "manager", "cashier"}) {
      auto u = staff.CreateUser("", std::string("Staff ") + role, role, "2468");
      if (!u) {
        ADD_FAILURE() << u.error().Text();
        continue;
      }
      auto in = staff.Login(u->id, "2468", "test");
      if (!in) {
        ADD_FAILURE() << in.error().Text();
        continue;
      }
      ids_[role] = u->id;
      tokens_[role] = in->token;
    }
  }
  // Starts serving; `mount` adds the routes under test to the signed-in
  // /api router.
  void Serve(const std::function<void(api::Router&)>& mount) { server_.emplace(db_.pool(), clock, mount); }

  // Sends a request as the signed-in `role`; `body` is sent as it is, with
  // `h` besides the session cookie.
  Reply Call(std::string_view role, std::string_view method, std::string_view target,
             std::string_view body = "", httpx::Headers h = {}) {
    return server_->Send("tavro_session=" + tokens_[std::string(role)], std::string(method),
                         std::string(target), std::string(body), std::move(h));
  }
  Reply Send(std::string_view role, std::string_view method, std::string_view target,
             const nlohmann::json& body) {
    return Call(role, method, target, std::string_view(body.dump()));
  }

  std::string UserID(std::string_view role) { return ids_[std::string(role)]; }
  std::int64_t Count(std::string_view sql) {
    auto row = db_.pool().Read([&](db::Conn& c) { return c.QueryRow(sql); });
    return row && *row ? (**row).Int(0) : -1;
  }
  db::Pool& pool() { return db_.pool(); }

 private:
  db::TempDB db_;

 public:
  FakeClock clock{Instant(std::chrono::seconds(1'767'225'600))};
  users::Service staff{db_.pool(), clock};
  Service catalogue{db_.pool(), clock};

 private:
  std::map<std::string, std::string> ids_, tokens_;
  std::optional<testkit::RoutesServer> server_;
};

}  // namespace tavro::catalogue::testing
