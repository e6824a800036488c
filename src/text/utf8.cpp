/*
 * Checks, decodes and encodes UTF-8. SequenceLength decides what is well-formed, DecodeAt turns
 * its answer into a code point, and the loops below step by the size DecodeAt returns. That size
 * is at least 1 even for an ill-formed byte, so they always advance. The index passed in must lie
 * inside the string, as the first byte is read unchecked.
 */
#include <cstdint>

#include "text/decode.hpp"
#include "text/text.hpp"

namespace tavro::text {
namespace detail {
namespace {

// Length of the well-formed sequence at s[i], or 0 when it is ill-formed.
std::size_t SequenceLength(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
  const std::size_t left = s.size() - i;
  const std::uint8_t c = b(0);
  if (c < 0x80) return 1;
  const auto cont = [&](std::size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  // C0 and C1 fall through to 0: they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 2) return 0;
    // After E0 a lower second byte would be overlong; after ED a higher one would give a
    // surrogate, as ED A0 80 would give U+D800.
    const std::uint8_t lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (b(1) < lo || b(1) > hi) return 0;
    return cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 2) return 0;
    // F0 followed by less than 90 would be overlong, and F4 90 would already pass U+10FFFF.
    const std::uint8_t lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (b(1) < lo || b(1) > hi) return 0;
    return cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

CodePoint DecodeAt(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[i + k])); };
  switch (SequenceLength(s, i)) {
    case 1:
      return {b(0), 1, true};
    case 2:
      return {(b(0) & 0x1F) << 6 | (b(1) & 0x3F), 2, true};
    case 3:
      return {(b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F), 3, true};
    case 4:
      return {(b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F), 4, true};
    default:
      // Taking one byte only lets decoding resume at the next, so a good character after a broken
      // lead byte is kept.
      return {kReplacement, 1, false};
  }
}

void Append(std::string& out, char32_t c) {
  const auto put = [&](char32_t v) { out += static_cast<char>(v); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | c >> 6);
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | c >> 12);
    put(0x80 | (c >> 6 & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | c >> 18);
    put(0x80 | (c >> 12 & 0x3F));
    put(0x80 | (c >> 6 & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

}  // namespace detail

bool ValidUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const detail::CodePoint cp = detail::DecodeAt(s, i);
    if (!cp.valid) return false;
    i += cp.size;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  if (ValidUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    const detail::CodePoint cp = detail::DecodeAt(s, i);
    detail::AppendValid(out, s, i, cp);
    i += cp.size;
  }
  return out;
}

std::size_t Length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += detail::DecodeAt(s, i).size;
  return n;
}

std::string Truncate(std::string_view s, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t k = 0; k < n && end < s.size(); ++k) end += detail::DecodeAt(s, end).size;
  // The cut falls between decoded units, so no character is split. Replacing bytes afterwards
  // keeps the count at n.
  return ToValidUTF8(s.substr(0, end));
}

}  // namespace tavro::text
