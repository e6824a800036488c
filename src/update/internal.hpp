// What the update package's files share among themselves.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavro::update {

// libsodium, set up once for the process.
void InitSodium();

// Standard padded base64 made of exactly these characters: nothing ignored
// (libsodium's decoder with an ignore set would take a line feed inside).
Result<std::string> DecodeBase64(std::string_view text);

// An absolute "https://host..." address (scheme in any letter case) with a
// non-empty host.
bool IsHTTPSWithHost(std::string_view url);

// One GET over HTTPS, redirects included.
struct Fetch {
  std::string url;
  // When the whole exchange gives up (a deadline's end, or the stop token).
  std::chrono::steady_clock::time_point deadline;
  std::stop_token stop;
  // A PEM file of the only authorities trusted; empty: the system's own.
  std::string ca_file;
  // Gets the body of the 200 answer piece by piece: false stops reading
  // without an error (a limit was reached), an error ends the exchange with it.
  std::function<Result<bool>(std::string_view)> body;
};

// The exchange gave up at its deadline, or because its stop token fired.
inline constexpr Sentinel ErrTimedOut{"timed out"};
inline constexpr Sentinel ErrStopped{"stopped"};

// Refuses an address that is not https with a host ("address is not https"),
// follows redirects only to https addresses and at most four of them
// ("refusing redirect to a non-https address", "too many redirects"), and
// answers any final status but 200 with "server answered <status>". Other
// transport failures carry the HTTP library's own text.
Result<void> Get(const Fetch& f);

}  // namespace tavro::update
