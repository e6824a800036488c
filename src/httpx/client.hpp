// A small HTTP/1.1 client for plain http to one host and port: the `quit`
// command, the launcher's control calls and the end-to-end tests use it.
// Each call opens its own connection.
//
//   Client c("127.0.0.1", port);
//   auto res = c.Do("GET", "/api/health");
//   if (res && res->status == 200) ...
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "httpx/http.hpp"

namespace tavro::httpx {

struct ClientOptions {
  // For the whole exchange: connecting, sending and reading the reply.
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
  // A longer reply body fails the call.
  std::size_t max_body_bytes = std::size_t{64} << 10;
  // A stop request ends the exchange at once, with platform::ErrCancelled.
  std::stop_token stop = {};
};

struct ClientResponse {
  int status = 0;
  Headers headers;
  std::string body;

  // The first value of a header, or "".
  std::string Header(std::string_view name) const;
};

class Client {
 public:
  // `host` is a name or an IP address, IPv6 without brackets.
  Client(std::string host, int port, ClientOptions options = {});

  // Sends one request. `target` is sent as written (path and query, already
  // escaped); a Host header is added unless `headers` has one. Fails when
  // the server cannot be reached, the exchange breaks off (a reply body cut
  // short included), the time runs out or the body is too long.
  Result<ClientResponse> Do(std::string_view method, std::string_view target, const Headers& headers = {},
                            std::string_view body = {}) const;

 private:
  std::string host_;
  int port_;
  ClientOptions options_;
};

}  // namespace tavro::httpx
