/*
 * Checks printer addresses and sends bytes to them. Normalizing and sending both go through
 * parseAddress, so an address accepted by one is split the same way by the other.
 */
#include "api/ip.hpp"
#include "platform/tcp.hpp"
#include "printer/printer.hpp"
#include "text/text.hpp"

namespace tavro::printer {

namespace {

constexpr std::string_view kDefaultPort = "9100";

struct HostPort {
  std::string host, port;
};

Result<HostPort> parseAddress(std::string_view address) {
  const std::string a = text::Trim(address);
  if (a.empty() || a.find_first_of(" \t/\\") != std::string::npos) return Fail(ErrInvalidAddress());
  HostPort hp;
  if (auto split = api::SplitHostPort(a)) {
    hp.host = split->first;
    hp.port = split->second;
  } else {
    // No port was split off. Outer brackets go, so "[::1]" becomes "::1"; a colon still left must
    // belong to an IP address, which refuses "a:b:c".
    std::string_view bare = a;
    while (!bare.empty() && (bare.front() == '[' || bare.front() == ']')) bare.remove_prefix(1);
    while (!bare.empty() && (bare.back() == '[' || bare.back() == ']')) bare.remove_suffix(1);
    if (bare.find(':') != std::string_view::npos && !api::ParseIP(bare)) return Fail(ErrInvalidAddress());
    hp.host = bare;
    hp.port = kDefaultPort;
  }
  if (hp.host.empty()) return Fail(ErrInvalidAddress());
  if (hp.port.empty()) return Fail(ErrInvalidAddress());
  long port = 0;
  for (char c : hp.port) {
    if (c < '0' || c > '9') return Fail(ErrInvalidAddress());
    // Checked after every digit, so a long run of them cannot overflow: the value never passes
    // 65535 * 10 + 9. "70000" is refused at its fifth digit.
    port = port * 10 + (c - '0');
    if (port > 65535) return Fail(ErrInvalidAddress());
  }
  if (port < 1) return Fail(ErrInvalidAddress());
  return hp;
}

}  // namespace

Result<std::string> NormalizeAddress(std::string_view address) {
  const HostPort hp = TRY(parseAddress(address));
  // A colon in the host calls for brackets, which keep it apart from the port's: "::1" gives
  // "[::1]:9100".
  if (hp.host.find(':') == std::string::npos) return hp.host + ":" + hp.port;
  return "[" + hp.host + "]:" + hp.port;
}

Result<void> SendNetwork(std::stop_token stop, std::string_view address, std::string_view bytes) {
  // A bad address returns here as ErrInvalidAddress, before any connection is tried.
  const HostPort hp = TRY(parseAddress(address));
  auto sent = platform::TCPSend(stop, hp.host, hp.port, bytes);
  if (!sent) {
    // The user sees the printer's error; the cause stays in the chain.
    return Fail(Error::WithCauses(ErrUnreachable().Text() + " (" + sent.error().Text() + ")",
                                  {Error(ErrUnreachable()), sent.error()}));
  }
  return {};
}

Result<void> SystemSender::Network(std::stop_token stop, const std::string& address, std::string_view bytes) {
  return SendNetwork(stop, address, bytes);
}

}  // namespace tavro::printer
