// The loopback control channel between the server and the launcher (and the
// `quit` command): a token file in the data folder, a small client, and the
// routes under /api/control that the server mounts behind the loopback guard.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/router.hpp"
#include "base/error.hpp"

namespace tavro::control {

// control.token, white space trimmed. A missing file is recognisable through
// IsNotExist.
Result<std::string> ReadToken(const std::string& data_dir);
bool IsNotExist(const Error& err);

// Makes a new token (32 random bytes as 64 lower-case hex digits), writes it
// to control.token (mode 0600, atomically) and returns it.
Result<std::string> NewToken(const std::string& data_dir);

// A new token, not written anywhere: the launcher's for its server child.
Result<std::string> MakeToken();
// Writes `token` to control.token (mode 0600, atomically).
Result<void> WriteToken(const std::string& data_dir, const std::string& token);
// 64 lower-case hexadecimal digits, as MakeToken makes them.
bool IsToken(std::string_view text);

// The token of a server's start-up: `handed` when its launcher handed it
// one (written to control.token; the start-up holds the shop's lock by
// then), else the file's, else a new one written to the file. A failure
// to write a handed token is returned; the server still answers it.
Result<std::string> StartupToken(const std::string& data_dir, const std::string& handed);

// The launcher hands its server child the token in this environment
// variable; the child writes control.token only once it holds the shop's
// lock, so a launcher never replaces the token of a server that someone
// else started and that is still starting.
inline constexpr const char* kTokenEnv = "TAVRO_CONTROL_TOKEN";

// Whether this shop's server answers on 127.0.0.1:port: its /api/health
// answer (at most 64 KiB of JSON) names the app exactly "tavro" and this
// instance id, byte for byte. Then its version (which may be empty);
// otherwise none, also for an empty id (asked nothing), a slow or failed
// answer, or a stop request. Within `limit`.
std::optional<std::string> ShopVersion(std::stop_token stop, const std::string& instance_id, int port,
                                       std::chrono::milliseconds limit);
bool IsShop(std::stop_token stop, const std::string& instance_id, int port, std::chrono::milliseconds limit);

// The first of `ports`, in their order, on which this shop's server
// answers, each asked within its own `limit`; none when no port does.
std::optional<int> FindShop(std::stop_token stop, const std::string& instance_id, std::span<const int> ports,
                            std::chrono::milliseconds limit);

// A client of one server's control routes.
struct Client {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string token = {};
  std::chrono::milliseconds timeout{10000};
  std::stop_token stop = {};  // ends a request in progress

  // Sends the request with the token; another status than `want` gives
  // "control <method> <path>: status <n>". When `out` is given, the JSON
  // answer is decoded into it.
  Result<void> Do(const std::string& method, const std::string& path, int want,
                  nlohmann::json* out = nullptr) const;
};

struct Status {
  std::string version;
  int port = 0;
  bool lan_mode = false;
  std::optional<std::vector<std::string>> lan_urls;  // null when LAN mode is off
  bool configured = false;
  std::string update_ready;
};

struct Deps {
  std::function<Result<Status>()> status;
  // A snapshot on request: its name and whether a new file was made.
  std::function<Result<std::pair<std::string, bool>>()> backup;
  std::function<void()> quit;
};

class Handler {
 public:
  Handler(std::string token, Deps deps) : token_(std::move(token)), deps_(std::move(deps)) {}
  // Mounts GET /status, POST /backup and POST /quit under the router's prefix,
  // all behind the token guard, which also answers for every other path and
  // method under that prefix (404 `not_found` without the right token).
  void Routes(api::Router& r) const;

 private:
  std::string token_;
  Deps deps_;
};

}  // namespace tavro::control
