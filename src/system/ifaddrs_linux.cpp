// The interface table from getifaddrs. It lists one entry per address, so an
// interface is known by its name, in the order its first entry appears.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "system/lan.hpp"

namespace tavro::system {
namespace {

using IfaddrsPtr = std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)>;

// The list is freed as a whole when the pointer goes out of scope, on early returns too. Names and
// addresses point into it, so callers copy what they keep.
Result<IfaddrsPtr> Table() {
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return Fail(std::string("list network interfaces: ") + std::strerror(errno));
  return IfaddrsPtr(head, &::freeifaddrs);
}

}  // namespace

Result<std::vector<NetInterface>> SystemInterfaces() {
  const IfaddrsPtr table = TRY(Table());
  std::vector<NetInterface> out;
  for (const ifaddrs* e = table.get(); e != nullptr; e = e->ifa_next) {
    if (e->ifa_name == nullptr) continue;
    const std::string name = e->ifa_name;
    // The flags come from the first entry of a name. An interface with one IPv4 and one IPv6
    // address has at least two entries but is listed once.
    if (std::any_of(out.begin(), out.end(), [&](const NetInterface& i) { return i.name == name; })) continue;
    out.push_back({name, (e->ifa_flags & IFF_UP) != 0, (e->ifa_flags & IFF_LOOPBACK) != 0});
  }
  return out;
}

// Reads the table afresh, so an interface that has gone since it was listed gives an empty result,
// not an error.
Result<std::vector<NetAddress>> SystemInterfaceAddresses(const NetInterface& ifc) {
  const IfaddrsPtr table = TRY(Table());
  std::vector<NetAddress> out;
  for (const ifaddrs* e = table.get(); e != nullptr; e = e->ifa_next) {
    if (e->ifa_name == nullptr || ifc.name != e->ifa_name) continue;
    NetAddress a;
    if (e->ifa_addr != nullptr && e->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(e->ifa_addr);
      const auto* b = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr);
      a.ip.assign(b, b + 4);
    } else if (e->ifa_addr != nullptr && e->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(e->ifa_addr);
      const auto* b = reinterpret_cast<const std::uint8_t*>(&sin6->sin6_addr);
      a.ip.assign(b, b + 16);
    }
    // Entries with no address or of another family are added too, with no bytes in ip.
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace tavro::system
