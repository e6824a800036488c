/*
 * Looks up and sets the headers, query values and path parameters of requests and answers, with
 * header names compared without regard to ASCII case.
 */
#include "httpx/http.hpp"

#include <algorithm>

namespace tavro::httpx {
namespace {

unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// The first of several equal keys: multimap::find may return any of them.
template <class Map>
auto First(const Map& m, std::string_view key) {
  // lower_bound stops at the first key not less than `key`, which may be a greater one, so the
  // reverse comparison confirms they are equal.
  auto it = m.lower_bound(key);
  return it != m.end() && !m.key_comp()(key, it->first) ? it : m.end();
}

}  // namespace

// ASCII-only folding: header names are tokens, and a locale must never
// change how they compare.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return Lower(static_cast<unsigned char>(x)) < Lower(static_cast<unsigned char>(y));
  });
}

// A missing header and an empty one both give ""; HasHeader tells them apart.
std::string Request::Header(std::string_view name) const {
  auto it = First(headers, name);
  return it == headers.end() ? std::string() : it->second;
}

bool Request::HasHeader(std::string_view name) const { return headers.find(name) != headers.end(); }

// Names match exactly, case included, and the first of several wins.
std::optional<std::string> Request::Query(std::string_view name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return std::nullopt;
}

std::string Request::Param(std::string_view name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

// Removes every header of that name, in any case, before adding the single new one.
void Response::SetHeader(std::string_view name, std::string value) {
  auto [first, last] = headers.equal_range(name);
  headers.erase(first, last);
  headers.emplace(std::string(name), std::move(value));
}

std::string Response::Header(std::string_view name) const {
  auto it = First(headers, name);
  return it == headers.end() ? std::string() : it->second;
}

}  // namespace tavro::httpx
