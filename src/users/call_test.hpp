// For HTTP-level tests: drives a handler as the transport would, with a
// one-cookie jar for the session.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "httpx/http.hpp"
#include "users/auth.hpp"

namespace tavro::users::testing {

struct Reply {
  int status = 0;
  std::string body;
  nlohmann::ordered_json json;  // discarded when the body is not JSON
  std::string set_cookie;       // the Set-Cookie header, "" without one
  std::string Code() const {
    return json.is_object() && json.contains("error") ? json["error"].value("code", "") : "";
  }
  std::string Message() const {
    return json.is_object() && json.contains("error") ? json["error"].value("message", "") : "";
  }
};

class Browser {
 public:
  explicit Browser(httpx::Handler h) : h_(std::move(h)) {}

  // GETs carry no body; everything else sends `body` as application/json.
  Reply Do(std::string method, std::string path, std::string body = "{}") {
    httpx::Request r;
    r.method = std::move(method);
    r.path = path;
    r.target = std::move(path);
    r.remote_addr = remote_addr;
    r.headers.emplace("Host", "localhost:47815");
    if (!user_agent.empty()) r.headers.emplace("User-Agent", user_agent);
    if (!cookie.empty())
      r.headers.emplace("Cookie", "theme=dark; " + std::string(kSessionCookie) + "=" + cookie);
    if (r.method != "GET") {
      r.headers.emplace("Content-Type", "application/json");
      r.body = std::move(body);
    }
    httpx::Response w;
    h_(r, w);
    Reply out{w.status, w.body, nlohmann::ordered_json::parse(w.body, nullptr, false),
              w.Header("Set-Cookie")};
    const std::string prefix = std::string(kSessionCookie) + "=";
    if (out.set_cookie.starts_with(prefix))
      cookie = out.set_cookie.substr(prefix.size(), out.set_cookie.find(';') - prefix.size());
    return out;
  }

  std::string cookie;  // the session token the jar holds
  std::string remote_addr = "127.0.0.1";
  std::string user_agent = "TestBrowser/1.0";

 private:
  httpx::Handler h_;
};

}  // namespace tavro::users::testing
