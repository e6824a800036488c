// Text rules shared by every area. Strings are UTF-8 std::string.
//
// Every function here accepts any bytes. Those that give text back give
// well-formed UTF-8: an ill-formed byte becomes U+FFFD, as in ToValidUTF8,
// and counts as one code point wherever code points are counted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavro::text {

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool ValidUTF8(std::string_view s);

// `s` with every ill-formed byte sequence replaced by U+FFFD, so outside
// text can always be written out as JSON.
std::string ToValidUTF8(std::string_view s);

// True for the code points of Unicode's White_Space property: tab, line
// feed, vertical tab, form feed, carriage return, blank, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. The
// zero-width space and the byte-order mark are not white space.
bool IsSpace(char32_t c);

// `s` without the white space at either end.
std::string Trim(std::string_view s);

// `s` with every run of white space (tabs and line breaks included) made one
// blank and none left at the ends: the form in which names are stored and
// compared.
std::string CollapseSpace(std::string_view s);

// True when `s` holds a control character: NUL and the rest of C0
// (U+0000 to U+001F), DEL (U+007F) or C1 (U+0080 to U+009F). Names and other
// one-line texts refuse these, through their own field's error, once their
// white space has been collapsed or trimmed.
bool HasControl(std::string_view s);

// HasControl for texts that may run over lines (reasons): tabs and line
// breaks are white space there, every other control character is refused,
// as a name refuses it once collapsed.
bool HasControlBesidesSpace(std::string_view s);

// The number of code points in `s`; every length limit counts these.
std::size_t Length(std::string_view s);

// The first `n` code points of `s` (all of it when it is shorter).
std::string Truncate(std::string_view s, std::size_t n);

// Unicode full lower case, code point by code point with no regard to
// context or language ("İ" becomes "i" and a combining dot; "ΟΔΟΣ" becomes
// "οδοσ"). Two names that differ only in letter case have the same Lower.
std::string Lower(std::string_view s);

// `s` in double quotes for an error text: quotes, backslashes and control
// characters escaped (\n, \t, \x1b), everything else as it is.
std::string Quote(std::string_view s);

// How AppendQuoted writes a control character other than \n, \r and \t:
// as Quote does (\x1b, DEL too), or as a JSON string does (\u001b, DEL
// left as it is).
enum class ControlEscape { Hex, JSON };
// Appends `s` in double quotes, quotes and backslashes escaped by a
// backslash and control characters as `form` says.
void AppendQuoted(std::string& out, std::string_view s, ControlEscape form);

}  // namespace tavro::text
