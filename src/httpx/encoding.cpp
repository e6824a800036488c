/*
 * Decides from the Accept-Encoding headers whether a reply may be gzipped, and marks replies that
 * vary by that header. Each list element sets at most one weight in a shared Weights, and the
 * weights are compared only after the last element is read. They are whole thousandths, which
 * keeps the comparison exact.
 */
#include "httpx/encoding.hpp"

#include <optional>

namespace tavro::httpx {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, independent of the locale.
bool SameFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A q-value in thousandths: "0" or "1", optionally followed by a point and
// at most three digits (only zeros after a 1).
std::optional<int> ParseQ(std::string_view s) {
  if (s.empty() || (s[0] != '0' && s[0] != '1')) return std::nullopt;
  int q = s[0] == '1' ? 1000 : 0;
  if (s.size() == 1) return q;
  if (s[1] != '.' || s.size() > 5) return std::nullopt;
  // The first digit counts hundreds: "0.85" gives 8*100 + 5*10 = 850. A bare "0." passes as 0.
  int scale = 100;
  for (char c : s.substr(2)) {
    if (c < '0' || c > '9' || (q == 1000 && c != '0')) return std::nullopt;
    q += (c - '0') * scale;
    scale /= 10;
  }
  return q;
}

struct Weights {
  // An empty weight means the coding was not named, which differs from 0, an explicit refusal.
  std::optional<int> gzip, identity, any;
};

// One element of the list: a coding and at most a q-value; anything else
// leaves the weights as they were.
void Read(std::string_view element, Weights& w) {
  const std::size_t semi = element.find(';');
  const std::string_view coding = TrimSpace(element.substr(0, semi));
  int q = 1000;
  if (semi != std::string_view::npos) {
    const std::string_view param = TrimSpace(element.substr(semi + 1));
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') return;
    const auto parsed = ParseQ(param.substr(2));
    if (!parsed) return;
    q = *parsed;
  }
  std::optional<int>* slot = nullptr;
  if (SameFold(coding, "gzip") || SameFold(coding, "x-gzip"))
    slot = &w.gzip;
  else if (SameFold(coding, "identity"))
    slot = &w.identity;
  else if (coding == "*")
    slot = &w.any;
  // The first mention wins: "gzip;q=0, x-gzip" keeps 0.
  if (slot && !*slot) *slot = q;
}

}  // namespace

bool AcceptsGzip(const Request& r) {
  Weights w;
  // Repeated headers are read as one list.
  auto [first, last] = r.headers.equal_range("Accept-Encoding");
  for (auto it = first; it != last; ++it) {
    std::string_view list = it->second;
    while (true) {
      const std::size_t comma = list.find(',');
      Read(list.substr(0, comma), w);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  // A coding not named takes the weight of "*". "gzip;q=0.5, identity;q=0.8" gives 500 against
  // 800, so no gzip; "*;q=0.5" gives 500 for both, and a tie goes to gzip. Without the header gzip
  // is 0 and refused.
  const int gzip = w.gzip.value_or(w.any.value_or(0));
  const std::optional<int> identity = w.identity ? w.identity : w.any;
  return gzip > 0 && (!identity || gzip >= *identity);
}

void VaryOnAcceptEncoding(Response& w) {
  std::string vary = w.Header("Vary");
  std::string_view rest = vary;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view field = TrimSpace(rest.substr(0, comma));
    // Already covered, so a repeated call adds nothing.
    if (field == "*" || SameFold(field, "Accept-Encoding")) return;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Existing fields are kept: "Origin" becomes "Origin, Accept-Encoding".
  w.SetHeader("Vary", vary.empty() ? std::string("Accept-Encoding") : vary + ", Accept-Encoding");
}

}  // namespace tavro::httpx
