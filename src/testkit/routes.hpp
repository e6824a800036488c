// For tests: a package's routes under /api behind the real signed-in guard,
// served on a loopback port and driven over HTTP.
//
//   testkit::RoutesServer http{t.pool(), t.clock(), [&](api::Router& api) { handler.Routes(api); }};
//   auto r = http.Send(http.SignIn(t.owner.id), "POST", "/api/things", R"({"name":"x"})");
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "api/router.hpp"
#include "db/pool.hpp"
#include "db/time.hpp"
#include "httpx/server.hpp"
#include "testkit/http.hpp"
#include "users/auth.hpp"
#include "users/service.hpp"
#include "users/token.hpp"

namespace tavro::testkit {

class RoutesServer {
 public:
  RoutesServer(db::Pool& pool, const Clock& clock, const std::function<void(api::Router&)>& mount)
      : pool_(pool), clock_(clock), users_(pool, clock) {
    api::Router root;
    root.Route("/api", [&](api::Router& api) {
      api.Use(users_.RequireAuth());
      mount(api);
    });
    auto s = httpx::Server::Bind("127.0.0.1", 0);
    if (!s) ADD_FAILURE() << s.error().Text();
    server_ = std::move(*s);
    http_.emplace(server_->Port(), Loopback::Options{.max_body_bytes = std::size_t{16} << 20});
    serving_ = std::thread(
        [this, h = root.Build(), streamed = root.Streamed()] { served_ = server_->Serve(h, streamed); });
  }
  ~RoutesServer() {
    server_->Close();
    serving_.join();
    EXPECT_TRUE(served_) << served_.error().Text();
  }
  RoutesServer(const RoutesServer&) = delete;
  RoutesServer& operator=(const RoutesServer&) = delete;

  // A live session for the user; gives its cookie.
  std::string SignIn(const std::string& user_id) {
    const std::string token = users::NewToken();
    const std::string now = db::FormatTime(clock_.Now());
    auto saved = pool_.Read([&](db::Conn& c) {
      return c.Exec("INSERT INTO session (token_hash, user_id, created_at, last_seen_at) VALUES (?, ?, ?, ?)",
                    {users::HashToken(token), user_id, now, now});
    });
    EXPECT_TRUE(saved) << saved.error().Text();
    return std::string(users::kSessionCookie) + "=" + token;
  }

  // Sends the request with the cookie ("" for none) and `h`; a request
  // other than GET goes as JSON. A server that does not answer fails the
  // test.
  Reply Send(const std::string& cookie, const std::string& method, const std::string& target,
             const std::string& body = "", httpx::Headers h = {}) {
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    if (method != "GET") h.emplace("Content-Type", "application/json");
    Reply r = http_->Send({.method = method, .target = target, .headers = std::move(h), .body = body});
    EXPECT_NE(r.status, 0) << method << " " << target << ": " << r.body;
    return r;
  }

 private:
  db::Pool& pool_;
  const Clock& clock_;
  users::Service users_;
  std::unique_ptr<httpx::Server> server_;
  std::optional<Http> http_;
  std::thread serving_;
  Result<void> served_;
};

}  // namespace tavro::testkit
