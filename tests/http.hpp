// HTTP calls to a server under test on 127.0.0.1.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "httpx/client.hpp"

namespace tavro::testing {

struct Reply {
  int status = 0;
  httpx::Headers headers;
  std::string body;
  std::string Header(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  // The code and message of an error reply; "" for any other reply.
  std::string ErrorCode() const { return errorField("code"); }
  std::string ErrorMessage() const { return errorField("message"); }

 private:
  std::string errorField(const char* name) const {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object() || !j.contains("error") || !j["error"].is_object()) return {};
    return j["error"].value(name, "");
  }
};

// "tavro_session=<token>" from a reply's Set-Cookie header.
inline std::string CookieOf(const Reply& r) {
  const std::string set = r.Header("Set-Cookie");
  return set.substr(0, set.find(';'));
}

class Http {
 public:
  explicit Http(int port, std::chrono::seconds timeout = std::chrono::seconds(60))
      : client_("127.0.0.1", port, {.timeout = timeout, .max_body_bytes = 256 << 20}) {}
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  Reply Do(const std::string& method, const std::string& target, const HeaderList& headers = {},
           const std::string& body = {}) const {
    httpx::Headers h;
    for (const auto& [k, v] : headers) h.emplace(k, v);
    auto r = client_.Do(method, target, h, body);
    if (!r) return Reply{0, {}, r.error().Text()};
    return Reply{r->status, r->headers, r->body};
  }
  Reply Get(const std::string& target, const HeaderList& headers = {}) const {
    return Do("GET", target, headers);
  }
  // A JSON request, as the web screen sends it.
  Reply Json(const std::string& method, const std::string& target, const std::string& body,
             HeaderList headers = {}) const {
    headers.emplace_back("Content-Type", "application/json");
    return Do(method, target, headers, body);
  }

 private:
  httpx::Client client_;
};

// The session cookie of a new member of staff with the role and the PIN,
// created by the owner; "" when that fails.
inline std::string StaffCookie(const Http& http, const std::string& owner_cookie, const std::string& name,
                               const std::string& role, const std::string& pin = "5678") {
  const nlohmann::json user{{"name", name}, {"role", role}, {"pin", pin}};
  auto made = http.Json("POST", "/api/users", user.dump(), {{"Cookie", owner_cookie}});
  if (made.status != 201) return {};
  const nlohmann::json login{{"user_id", nlohmann::json::parse(made.body)["id"]}, {"pin", pin}};
  return CookieOf(http.Json("POST", "/api/auth/login", login.dump()));
}

}  // namespace tavro::testing
