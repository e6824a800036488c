/*
 * Reads IP addresses from text into one 16-byte form and splits "host:port". ParseIP chooses the
 * parser by whether the text has a colon, and stores IPv4 in its mapped form, ::ffff:a.b.c.d, so
 * that IsLoopback can judge both families from the bytes alone. Malformed text gives nullopt.
 */
#include "api/ip.hpp"

#include <vector>

namespace tavro::api {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes exactly four decimal parts, so "127.1" is refused. A part reads at most three digits; a
// fourth is left over and fails the dot or end check.
std::optional<std::array<std::uint8_t, 4>> ParseIPv4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) value = value * 10 + (s[i++] - '0');
    const std::size_t digits = i - start;
    // "0" passes but "01" does not, as some parsers read a leading zero as octal.
    if (digits == 0 || value > 255 || (digits > 1 && s[start] == '0')) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

// Groups are collected in the order read, with `gap` marking where "::" stood; the zeros it stands
// for are put in at the end. A zone such as "%eth0" is refused.
std::optional<std::array<std::uint8_t, 16>> ParseIPv6(std::string_view s) {
  std::array<std::uint16_t, 8> groups{};
  std::size_t n = 0;  // groups read
  int gap = -1;       // where "::" stands, in groups
  std::size_t i = 0;
  if (s.starts_with("::")) {
    gap = 0;
    i = 2;
  } else if (s.starts_with(":")) {
    return std::nullopt;
  }
  while (i < s.size()) {
    if (n == 8) return std::nullopt;
    std::size_t j = i;
    while (j < s.size() && HexValue(s[j]) >= 0) ++j;
    if (j < s.size() && s[j] == '.') {
      // A trailing IPv4 address fills the last two groups.
      if (n > 6) return std::nullopt;
      auto v4 = ParseIPv4(s.substr(i));
      if (!v4) return std::nullopt;
      groups[n++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
      groups[n++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
      i = s.size();
      break;
    }
    // An empty group here also catches ":::".
    if (j == i || j - i > 4) return std::nullopt;
    std::uint16_t g = 0;
    for (std::size_t k = i; k < j; ++k) g = static_cast<std::uint16_t>(g << 4 | HexValue(s[k]));
    groups[n++] = g;
    i = j;
    if (i == s.size()) break;
    if (s[i] != ':') return std::nullopt;
    ++i;
    if (i < s.size() && s[i] == ':') {
      // With a second "::" the number of zeros in each would be unknown.
      if (gap >= 0) return std::nullopt;
      gap = static_cast<int>(n);
      ++i;
    } else if (i == s.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  // "::" must stand for at least one group, hence at most 7 beside it.
  if (gap < 0 ? n != 8 : n > 7) return std::nullopt;
  std::array<std::uint16_t, 8> full{};
  if (gap < 0) {
    full = groups;
  } else {
    // For "fe80::1:2", `gap` is 1 and `n` is 3, so `tail` is 2: fe80 goes to group 0, 1 and 2 go
    // to groups 6 and 7.
    const std::size_t tail = n - static_cast<std::size_t>(gap);
    for (std::size_t k = 0; k < static_cast<std::size_t>(gap); ++k) full[k] = groups[k];
    for (std::size_t k = 0; k < tail; ++k) full[8 - tail + k] = groups[static_cast<std::size_t>(gap) + k];
  }
  std::array<std::uint8_t, 16> out{};
  for (std::size_t k = 0; k < 8; ++k) {
    out[2 * k] = static_cast<std::uint8_t>(full[k] >> 8);
    out[2 * k + 1] = static_cast<std::uint8_t>(full[k] & 0xff);
  }
  return out;
}

bool IsV4Mapped(const std::array<std::uint8_t, 16>& b) {
  for (int k = 0; k < 10; ++k)
    if (b[k] != 0) return false;
  return b[10] == 0xff && b[11] == 0xff;
}

}  // namespace

bool IPAddress::IsLoopback() const {
  if (IsV4Mapped(bytes)) return bytes[12] == 127;
  for (int k = 0; k < 15; ++k)
    if (bytes[k] != 0) return false;
  return bytes[15] == 1;
}

std::optional<IPAddress> ParseIP(std::string_view text) {
  IPAddress ip;
  if (text.find(':') == std::string_view::npos) {
    auto v4 = ParseIPv4(text);
    if (!v4) return std::nullopt;
    ip.bytes[10] = ip.bytes[11] = 0xff;
    for (int k = 0; k < 4; ++k) ip.bytes[12 + k] = (*v4)[k];
    ip.v4 = true;
    return ip;
  }
  auto v6 = ParseIPv6(text);
  if (!v6) return std::nullopt;
  ip.bytes = *v6;
  return ip;
}

// Both parts are views into `hp` and must not outlive its text. Neither is checked further: the
// port may be empty or not a number.
std::optional<std::pair<std::string_view, std::string_view>> SplitHostPort(std::string_view hp) {
  // The port follows the last colon; a bracketed host must end right before it.
  const std::size_t colon = hp.rfind(':');
  // Also turns away empty text, which `front()` below must not see.
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  std::size_t no_open_from = 0, no_close_from = 0;
  if (hp.front() == '[') {
    const std::size_t close = hp.find(']');
    // "[::1]:80" passes; in "[::1]" the last colon lies inside the brackets, so it is refused.
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    host = hp.substr(1, close - 1);
    no_open_from = 1;
    no_close_from = close + 1;
  } else {
    host = hp.substr(0, colon);
    // Without brackets, "::1:80" does not show where the host ends.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  // Refuses stray brackets in host or port; the search starts past the pair already matched.
  if (hp.find('[', no_open_from) != std::string_view::npos) return std::nullopt;
  if (hp.find(']', no_close_from) != std::string_view::npos) return std::nullopt;
  return std::pair{host, hp.substr(colon + 1)};
}

}  // namespace tavro::api
