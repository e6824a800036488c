/*
 * Filters the computer's addresses down to the private IPv4 ones. Each address of a usable
 * interface is reduced to four bytes, tested against the private ranges, and collected as dotted
 * text. The look-ups are passed in as functions, so the same filter runs over the system's table
 * or over made-up data.
 */
#include "system/lan.hpp"

#include <algorithm>
#include <optional>

namespace tavro::system {
namespace {

std::optional<std::array<std::uint8_t, 4>> IPv4Of(const std::vector<std::uint8_t>& ip) {
  if (ip.size() == 4) return std::array<std::uint8_t, 4>{ip[0], ip[1], ip[2], ip[3]};
  if (ip.size() != 16) return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i)
    if (ip[i] != 0) return std::nullopt;
  if (ip[10] != 0xff || ip[11] != 0xff) return std::nullopt;
  return std::array<std::uint8_t, 4>{ip[12], ip[13], ip[14], ip[15]};
}

std::string Dotted(const std::array<std::uint8_t, 4>& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

}  // namespace

bool isRFC1918(const std::array<std::uint8_t, 4>& ip) {
  // A /12 fixes the top four bits of the second byte, hence 16 to 31.
  return ip[0] == 10 || (ip[0] == 172 && ip[1] >= 16 && ip[1] <= 31) || (ip[0] == 192 && ip[1] == 168);
}

Result<std::vector<std::string>> lanAddresses(const ListInterfaces& interfaces,
                                              const InterfaceAddresses& addresses) {
  const std::vector<NetInterface> list = TRY(interfaces());
  std::vector<std::string> out;
  for (const NetInterface& ifc : list) {
    if (!ifc.up || ifc.loopback) continue;
    auto addrs = addresses(ifc);
    if (!addrs) continue;
    for (const NetAddress& a : *addrs) {
      const auto v4 = IPv4Of(a.ip);
      if (!v4 || !isRFC1918(*v4)) continue;
      std::string text = Dotted(*v4);
      // One address can appear on two interfaces, or both plain and mapped; comparing the dotted
      // text catches either.
      if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::vector<std::string>> LANAddresses() {
  return lanAddresses(SystemInterfaces, SystemInterfaceAddresses);
}

}  // namespace tavro::system
