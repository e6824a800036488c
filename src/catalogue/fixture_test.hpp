// For the HTTP tests of the catalogue and of product creation: a migrated
// database, an owner, a manager and a cashier signed in, and a real server
// on 127.0.0.1 (any free port) serving the routes a test mounts behind the
// signed-in guard, as the API router does.
//
//   Shop shop;
//   Handler h{shop.catalogue};
//   shop.Serve([&](api::Router& r) { h.Routes(r); });
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "api/router.hpp"
#include "base/clock.hpp"
#include "catalogue/service.hpp"
#include "db/testing.hpp"
#include "httpx/client.hpp"
#include "httpx/server.hpp"
#include "users/service.hpp"

namespace tavro::catalogue::testing {

struct Reply {
  int status = 0;
  nlohmann::json body;  // null when the body is not JSON
  httpx::Headers headers;
  std::string raw;  // the body's bytes
  std::string code() const {
    return body.is_object() && body.contains("error") ? body["error"].value("code", "") : "";
  }
};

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
  ~Shop() {
    if (server_) server_->Close();
  }

  // Starts serving; `mount` adds the routes under test to the signed-in
  // /api router.
  void Serve(const std::function<void(api::Router&)>& mount) {
    api::Router root;
    root.Route("/api", [&](api::Router& a) {
      a.Group([&](api::Router& g) {
        g.Use(staff.RequireAuth());
        mount(g);
      });
    });
    auto srv = httpx::Server::Bind("127.0.0.1", 0);
    if (!srv) {
      ADD_FAILURE() << srv.error().Text();
      return;
    }
    server_ = std::move(*srv);
    serving_ = std::jthread([this, h = root.Build()] { (void)server_->Serve(h); });
  }

  // Sends a request as the signed-in `role`; `body` is sent as it is, with
  // `h` besides the session cookie.
  Reply Call(std::string_view role, std::string_view method, std::string_view target,
             std::string_view body = "", httpx::Headers h = {}) {
    h.emplace("Cookie", "tavro_session=" + tokens_[std::string(role)]);
    if (!body.empty()) h.emplace("Content-Type", "application/json");
    httpx::Client c("127.0.0.1", server_->Port(), {.max_body_bytes = std::size_t{16} << 20});
    auto res = c.Do(method, target, h, body);
    if (!res) {
      ADD_FAILURE() << method << " " << target << ": " << res.error().Text();
      return {};
    }
    return Reply{res->status, nlohmann::json::parse(res->body, nullptr, false), res->headers, res->body};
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
  std::unique_ptr<httpx::Server> server_;
  std::jthread serving_;
};

}  // namespace tavro::catalogue::testing
