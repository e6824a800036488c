// IP addresses as text, read by hand so the guards need no operating-system
// headers. The rules are those of inet_pton: IPv4 is four decimal parts of
// 0 to 255 without leading zeros; IPv6 is eight groups of one to four hex
// digits, one "::" standing for one or more zero groups, optionally ending
// in an IPv4 address; no zone ("%eth0"), no brackets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace tavro::api {

struct IPAddress {
  // IPv4 addresses are held IPv4-mapped (::ffff:a.b.c.d), with `v4` set.
  std::array<std::uint8_t, 16> bytes{};
  bool v4 = false;

  // 127.0.0.0/8 (also IPv4-mapped) or ::1.
  bool IsLoopback() const;
};

std::optional<IPAddress> ParseIP(std::string_view text);

// "host:port" or "[host]:port" into host and port (either may be empty);
// none when there is no port or the brackets and colons do not fit.
std::optional<std::pair<std::string_view, std::string_view>> SplitHostPort(std::string_view hostport);

}  // namespace tavro::api
