/*
 * Accepts the exact name localhost, or an address that parses as loopback.
 */
#include "api/ip.hpp"
#include "app/app.hpp"

namespace tavro::app {

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  auto ip = api::ParseIP(host);
  return ip && ip->IsLoopback();
}

}  // namespace tavro::app
