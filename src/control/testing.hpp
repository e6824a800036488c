// For tests: a stand-in for a server on a loopback port whose /api/health
// answers as a given shop does (or as the test makes it answer), and which
// counts the requests it got.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "httpx/server.hpp"

namespace tavro::control::testing {

class HealthServer {
 public:
  // Answers 200 with `body` (JSON text) to GET /api/health, 404 to the rest.
  explicit HealthServer(std::string body) : body_(std::move(body)) {
    auto s = httpx::Server::Bind("127.0.0.1", 0);
    if (!s) {
      ADD_FAILURE() << s.error().Text();
      return;
    }
    server_ = std::move(*s);
    serving_ = std::thread([this] {
      // Serve ends when the test stops the server; the test sees a failure to serve in its requests.
      (void)server_->Serve([this](httpx::Request& r, httpx::Response& w) {
        ++requests_;
        if (r.method != "GET" || r.path != "/api/health") {
          w.status = 404;
          return;
        }
        w.SetHeader("Content-Type", "application/json");
        w.body = body_;
      });
    });
  }
  // Answers as the shop with this instance id.
  static std::unique_ptr<HealthServer> Shop(const std::string& instance, const std::string& app = "tavro") {
    return std::make_unique<HealthServer>(
        nlohmann::json{{"app", app}, {"instance", instance}, {"version", "1.2.3"}, {"boot", "b"}}.dump());
  }
  ~HealthServer() {
    if (!server_) return;
    server_->Close();
    serving_.join();
  }
  HealthServer(const HealthServer&) = delete;
  HealthServer& operator=(const HealthServer&) = delete;

  int Port() const { return server_ ? server_->Port() : 0; }
  int Requests() const { return requests_; }

 private:
  std::string body_;
  std::unique_ptr<httpx::Server> server_;
  std::thread serving_;
  std::atomic<int> requests_{0};
};

// A loopback port on which nothing listens (for now).
inline int DeadPort() {
  auto s = httpx::Server::Bind("127.0.0.1", 0);
  return s ? (*s)->Port() : 1;
}

}  // namespace tavro::control::testing
