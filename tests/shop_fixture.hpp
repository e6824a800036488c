// A real server in a fresh data folder with its shop set up, for the tests
// that drive a whole feature from the outside.
//
//   RunningShop shop;
//   void SetUp() override { ASSERT_NO_FATAL_FAILURE(shop.Start()); }
//   auto r = shop.Call(shop.owner, "GET", "/api/cashups/today");
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/tempdir.hpp"
#include "http.hpp"
#include "process.hpp"

namespace tavro::testing {

struct ShopSetup {
  std::string shop_name = "Ama's Shop";
  std::string shop_phone = "024";
  std::vector<std::string> env = {};  // extra environment of the server
};

class RunningShop {
 public:
  // Starts `tavro serve` on a free port and sets the shop up with the owner
  // Ama (PIN 1234), whose cookie is `owner`.
  void Start(const ShopSetup& setup = {}) {
    ASSERT_NO_FATAL_FAILURE(Restart(setup.env));
    const nlohmann::json body{{"shop_name", setup.shop_name},
                              {"shop_phone", setup.shop_phone},
                              {"owner_name", "Ama"},
                              {"owner_pin", "1234"}};
    auto made = http_->Json("POST", "/api/setup", body.dump());
    ASSERT_EQ(made.status, 201) << made.body;
    owner = CookieOf(made);
  }

  // Starts the server (again) on the shop's data folder, after the last one
  // stopped or was killed; the sessions stay valid.
  void Restart(const std::vector<std::string>& env = {}) {
    server_ = std::make_unique<Process>(
        std::vector<std::string>{"serve", "--data-dir", dir_.path(), "--port", "0"}, env);
    auto ready = server_->WaitReady();
    ASSERT_TRUE(ready) << server_->Stderr();
    port_ = ready->port;
    http_ = std::make_unique<Http>(port_);
  }

  // A new member of staff, signed in; gives the session cookie.
  std::string Staff(const std::string& name, const std::string& role, const std::string& pin = "5678") {
    std::string cookie = StaffCookie(*http_, owner, name, role, pin);
    EXPECT_FALSE(cookie.empty()) << "no session for " << name;
    return cookie;
  }

  // A request with the session cookie ("" for none) and, when given, a
  // request key; anything but GET goes as JSON.
  Reply Call(const std::string& cookie, const std::string& method, const std::string& target,
             const std::string& body = "{}", const std::string& key = "",
             Http::HeaderList headers = {}) const {
    if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
    if (!key.empty()) headers.emplace_back("Idempotency-Key", key);
    return method == "GET" ? http_->Get(target, headers) : http_->Json(method, target, body, headers);
  }

  const Http& http() const { return *http_; }
  int port() const { return port_; }
  Process& server() { return *server_; }
  const TempDir& dir() const { return dir_; }

  std::string owner;

 private:
  TempDir dir_;
  std::unique_ptr<Process> server_;
  std::unique_ptr<Http> http_;
  int port_ = 0;
};

}  // namespace tavro::testing
