/*
 * Cuts the target apart while it is still raw text and decodes each piece afterwards, so an
 * escaped "%26" or "%3D" in a value stays data and splits nothing. HexValue reports a bad digit as
 * -1 and Unescape turns that into none. ParseTarget then decides what none costs: the whole target
 * for the path, one pair for the query.
 */
#include "httpx/target.hpp"

namespace tavro::httpx {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Keeps both digit reads in range: for "%4", i is 0 and the size 2, so 0 + 2 >= 2 ends it
      // here.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<Target> ParseTarget(std::string_view target) {
  const std::size_t q = target.find('?');
  auto path = Unescape(target.substr(0, q), false);
  if (!path) return std::nullopt;
  Target t{std::move(*path), {}};
  // Without a "?" q is npos, and q + 1 below would wrap to 0 and read the path again as a query.
  if (q == std::string_view::npos) return t;

  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // The first "=" splits, so "a=b=c" gives the name "a" and the value "b=c".
    const std::size_t eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq), true);
    auto value =
        eq == std::string_view::npos ? std::optional<std::string>("") : Unescape(pair.substr(eq + 1), true);
    if (!key || !value) continue;
    t.query.emplace_back(std::move(*key), std::move(*value));
  }
  return t;
}

}  // namespace tavro::httpx
