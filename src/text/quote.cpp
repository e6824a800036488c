/*
 * Puts a string between double quotes with backslash escapes, appended to the caller's buffer or,
 * through Quote, returned as a new string in the Hex form.
 */
#include "text/text.hpp"

namespace tavro::text {

void AppendQuoted(std::string& out, std::string_view s, ControlEscape form) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || (c == 0x7F && form == ControlEscape::Hex)) {
          out += form == ControlEscape::Hex ? "\\x" : "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s, ControlEscape::Hex);
  return out;
}

}  // namespace tavro::text
