// The layout rules the receipts are built from (internal to receipt; W is
// the column width).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavro::receipt {

// Blanks in front, (W - length) / 2 rounded down, so a spare column falls
// behind the text; a text of W columns or more is left as it is.
std::string Centre(std::string_view text, int w);

// Blanks in front so the text ends in column W; a longer text as it is.
std::string RightAlign(std::string_view text, int w);

// The text as lines of at most W columns. Empty or white-space-only text
// gives no lines. Leading blanks stay at the start of the first line, and
// the first word joins them whatever its length; after that words are
// split at any white space (line breaks are not kept) and placed one blank
// apart, a word that does not fit starting a new line. A word longer than W
// is cut into pieces of W columns (its first piece shortened to share a
// line holding only the leading blanks), each piece a line, the remainder
// starting the next line. Trailing blanks are dropped from every line.
std::vector<std::string> Wrap(std::string_view text, int w);

// `left` and `right` on one line with `right` ending in column W when both
// fit with a blank between; otherwise `left` wrapped, with `right` at the
// end of the last line if it fits there after a blank, else right-aligned
// on a line of its own. A left text that wraps to no lines leaves `right`
// alone on one line.
std::vector<std::string> TwoCol(std::string_view left, std::string_view right, int w);

// The shop's name and then its phone, each wrapped with every line
// centred, then one empty line (also when both are empty).
std::vector<std::string> Header(std::string_view name, std::string_view phone, int w);

// How a payment method is printed: "Cash", "MoMo (<ref>)", any unknown
// method as it is.
std::string PayName(std::string_view method, std::string_view ref);

}  // namespace tavro::receipt
