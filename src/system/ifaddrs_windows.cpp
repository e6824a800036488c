// The interface table from GetAdaptersAddresses: one entry per adapter,
// each with its list of unicast addresses. An adapter is known by its
// friendly name ("Wi-Fi", "Ethernet"), as the user sees it.

// The system headers build on the first ones: keep their order.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <cstdint>
#include <vector>

#include "base/wide.hpp"
#include "system/lan.hpp"

namespace tavro::system {
namespace {

// The table in a buffer that holds it whole; it may grow between the call
// that sizes it and the next, so a few tries are made.
Result<std::vector<std::uint8_t>> Table() {
  ULONG size = 16 * 1024;
  std::vector<std::uint8_t> buf;
  for (int attempt = 0; attempt < 4; ++attempt) {
    buf.resize(size);
    const ULONG rc = ::GetAdaptersAddresses(
        AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
        reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    if (rc == ERROR_SUCCESS) return buf;
    if (rc == ERROR_NO_DATA) return std::vector<std::uint8_t>{};
    if (rc != ERROR_BUFFER_OVERFLOW) return Fail("list network interfaces: " + SystemErrorText(rc));
  }
  return Fail("list network interfaces: the table kept growing");
}

const IP_ADAPTER_ADDRESSES* First(const std::vector<std::uint8_t>& table) {
  return table.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(table.data());
}

std::string NameOf(const IP_ADAPTER_ADDRESSES& a) {
  if (a.FriendlyName != nullptr && a.FriendlyName[0] != L'\0') return Narrow(a.FriendlyName);
  return a.AdapterName != nullptr ? a.AdapterName : "";
}

}  // namespace

Result<std::vector<NetInterface>> SystemInterfaces() {
  const std::vector<std::uint8_t> table = TRY(Table());
  std::vector<NetInterface> out;
  for (const IP_ADAPTER_ADDRESSES* a = First(table); a != nullptr; a = a->Next)
    out.push_back({NameOf(*a), a->OperStatus == IfOperStatusUp, a->IfType == IF_TYPE_SOFTWARE_LOOPBACK});
  return out;
}

Result<std::vector<NetAddress>> SystemInterfaceAddresses(const NetInterface& ifc) {
  const std::vector<std::uint8_t> table = TRY(Table());
  std::vector<NetAddress> out;
  for (const IP_ADAPTER_ADDRESSES* a = First(table); a != nullptr; a = a->Next) {
    if (NameOf(*a) != ifc.name) continue;
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      NetAddress addr;
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa != nullptr && sa->sa_family == AF_INET) {
        const auto* b =
            reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
        addr.ip.assign(b, b + 4);
      } else if (sa != nullptr && sa->sa_family == AF_INET6) {
        const auto* b =
            reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
        addr.ip.assign(b, b + 16);
      }
      out.push_back(std::move(addr));
    }
    break;
  }
  return out;
}

}  // namespace tavro::system
