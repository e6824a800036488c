// The computer's private IPv4 addresses on the shop's network: what other
// devices type to reach the server in LAN mode.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tavro::system {

// One network interface as the system lists it.
struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
};

// One address of an interface: the IP's 4 or 16 bytes, or none for an
// address that is not an IP address (a link-layer address, say).
struct NetAddress {
  std::vector<std::uint8_t> ip;
};

using ListInterfaces = std::function<Result<std::vector<NetInterface>>()>;
using InterfaceAddresses = std::function<Result<std::vector<NetAddress>>(const NetInterface&)>;

// The private IPv4 addresses of the interfaces that are up and not loopback,
// each once, sorted as text ("192.168.1.10" before "192.168.1.2"). An empty
// list is no error; only a failure to list the interfaces is.
Result<std::vector<std::string>> LANAddresses();

// The rule of LANAddresses over the given look-ups. An interface whose
// addresses cannot be read is skipped; IPv4-mapped IPv6 addresses count as
// their IPv4 address, other IPv6 addresses never do.
Result<std::vector<std::string>> lanAddresses(const ListInterfaces& interfaces,
                                              const InterfaceAddresses& addresses);

// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16. Link-local (169.254/16) and
// shared (100.64/10) addresses are not private in this sense.
bool isRFC1918(const std::array<std::uint8_t, 4>& ip);

// The real look-ups (the operating system's interface table).
Result<std::vector<NetInterface>> SystemInterfaces();
Result<std::vector<NetAddress>> SystemInterfaceAddresses(const NetInterface& ifc);

}  // namespace tavro::system
