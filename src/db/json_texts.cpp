/*
 * Writes lists as JSON arrays, so that one bound argument can carry any number of values for
 * json_each to unpack.
 */
#include <charconv>
#include <cstdio>

#include "db/arg.hpp"

namespace tavro::db {

std::string JsonTexts(std::span<const std::string> texts) {
  std::size_t size = 2;
  // Two quotes and a comma per text; escapes may still make the string grow.
  for (const std::string& t : texts) size += t.size() + 3;
  std::string out;
  out.reserve(size);
  out += '[';
  for (const std::string& t : texts) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (const char c : t) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned char>(c));
        out += esc;
      } else {
        out += c;
      }
    }
    out += '"';
  }
  out += ']';
  return out;
}

std::string JsonInts(std::span<const std::int64_t> values) {
  std::string out;
  out.reserve(2 + values.size() * 8);
  out += '[';
  // INT64_MIN takes 20 characters, so to_chars cannot run out of room.
  char digits[24];
  for (const std::int64_t v : values) {
    if (out.size() > 1) out += ',';
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
  }
  out += ']';
  return out;
}

}  // namespace tavro::db
