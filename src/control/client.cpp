/*
 * Asks loopback ports for /api/health to find one particular shop's server, and sends
 * token-bearing requests to a server's control routes. FindShop calls IsShop for each port, which
 * in turn rests on ShopVersion, so a single check decides what counts as a match. The search side
 * turns every failure into an empty optional, while Client::Do returns an error saying what went
 * wrong.
 */
#include "httpx/client.hpp"

#include <nlohmann/json.hpp>

#include "control/control.hpp"

namespace tavro::control {

std::optional<std::string> ShopVersion(std::stop_token stop, const std::string& instance_id, int port,
                                       std::chrono::milliseconds limit) {
  // A missing "instance" key reads as "" below, so an empty id would match an answer that names no
  // shop.
  if (instance_id.empty()) return std::nullopt;
  // A longer answer fails the call: it is no health answer of ours.
  httpx::Client client("127.0.0.1", port, {.timeout = limit, .max_body_bytes = 64 << 10, .stop = stop});
  auto res = client.Do("GET", "/api/health");
  if (!res || res->status != 200) return std::nullopt;
  // With exceptions off, bad JSON gives a discarded value, which the object check then refuses.
  const nlohmann::json j = nlohmann::json::parse(res->body, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto text = [&](const char* key) -> std::string {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (text("app") != "tavro" || text("instance") != instance_id) return std::nullopt;
  // A missing version still gives a filled optional holding "", so the server counts as found.
  return text("version");
}

bool IsShop(std::stop_token stop, const std::string& instance_id, int port, std::chrono::milliseconds limit) {
  return ShopVersion(stop, instance_id, port, limit).has_value();
}

std::optional<int> FindShop(std::stop_token stop, const std::string& instance_id, std::span<const int> ports,
                            std::chrono::milliseconds limit) {
  for (int port : ports) {
    if (stop.stop_requested()) break;
    if (IsShop(stop, instance_id, port, limit)) return port;
  }
  return std::nullopt;
}

Result<void> Client::Do(const std::string& method, const std::string& path, int want,
                        nlohmann::json* out) const {
  httpx::Client client(host, port, {.timeout = timeout, .max_body_bytes = 1 << 20, .stop = stop});
  httpx::Headers headers{{"X-Tavro-Control", token}};
  if (method != "GET") headers.emplace("Content-Type", "application/json");
  auto res = TRY(client.Do(method, path, headers));
  if (res.status != want)
    return Fail("control " + method + " " + path + ": status " + std::to_string(res.status));
  // Without `out` the body is ignored. With it, a failed parse still overwrites *out, leaving a
  // discarded value.
  if (out) {
    *out = nlohmann::json::parse(res.body, nullptr, false);
    if (out->is_discarded()) return Fail("control " + method + " " + path + ": bad JSON answer");
  }
  return {};
}

}  // namespace tavro::control
