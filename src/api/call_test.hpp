// Drives a handler directly, as the transport would.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "httpx/http.hpp"

namespace tavro::api::testing {

struct Call {
  std::string method = "GET";
  std::string path = "/";
  std::initializer_list<std::pair<const char*, const char*>> headers = {{"Host", "localhost:47815"}};
  std::string remote_addr = "127.0.0.1";
};

inline httpx::Response Send(const httpx::Handler& h, const Call& c, httpx::Request* seen = nullptr) {
  httpx::Request r;
  r.method = c.method;
  r.path = c.path;
  r.target = c.path;
  r.remote_addr = c.remote_addr;
  for (const auto& [k, v] : c.headers) r.headers.emplace(k, v);
  httpx::Response w;
  h(r, w);
  if (seen) *seen = r;
  return w;
}

// The `code` of an error answer, or "" when the body is not one.
inline std::string ErrorCode(const httpx::Response& w) {
  const auto j = nlohmann::json::parse(w.body, nullptr, false);
  if (!j.is_object() || !j.contains("error")) return "";
  return j["error"].value("code", "");
}

}  // namespace tavro::api::testing
