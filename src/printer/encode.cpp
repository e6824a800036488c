#include "printer/printer.hpp"
#include "text/decode.hpp"

namespace tavro::printer {

namespace {

// The ASCII look-alike of a code point, or none.
const char* lookAlike(char32_t c) {
  switch (c) {
    case U'\u20B5':  // cedi sign
      return "C";
    case U'\u2014':  // em dash
    case U'\u2013':  // en dash
    case U'\u00B7':  // middle dot
      return "-";
    case U'\u2018':
    case U'\u2019':
      return "'";
    case U'\u201C':
    case U'\u201D':
      return "\"";
    case U'\u2026':  // ellipsis
      return "...";
    case U'\u00D7':  // multiplication sign
      return "x";
    default:
      return nullptr;
  }
}

}  // namespace

std::string Transliterate(std::string_view text) {
  static constexpr std::string_view kCedis = "GH\u20B5";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, kCedis.size()) == kCedis) {
      out += "GHS";
      i += kCedis.size();
      continue;
    }
    const auto cp = text::detail::DecodeAt(text, i);
    i += cp.size;
    if (!cp.valid) {
      out += '?';
    } else if (cp.value == '\n' || (cp.value >= 32 && cp.value <= 126)) {
      out += static_cast<char>(cp.value);
    } else if (const char* ascii = lookAlike(cp.value)) {
      out += ascii;
    } else {
      out += '?';
    }
  }
  return out;
}

std::string Encode(std::string_view text) {
  static constexpr std::string_view kInit = "\x1b@";
  static constexpr std::string_view kFeed = "\n\n\n\n";
  static constexpr char kCut[] = {'\x1d', 'V', 'B', '\0'};  // feed to the cutter and cut
  std::string body = Transliterate(text);
  while (!body.empty() && body.back() == '\n') body.pop_back();
  std::string out;
  out.reserve(kInit.size() + body.size() + 1 + kFeed.size() + sizeof kCut);
  out += kInit;
  out += body;  // each line followed by one line feed
  out += '\n';
  out += kFeed;
  out.append(kCut, sizeof kCut);
  return out;
}

}  // namespace tavro::printer
