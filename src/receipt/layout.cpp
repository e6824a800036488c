/*
 * Arranges text into lines for a fixed number of columns, measuring in code points so that
 * multi-byte characters do not upset the alignment. Wrap does the main work: it splits the text
 * into words and refills lines greedily. TwoCol and Header build on it, adding right alignment and
 * centring. The functions keep no state, and the word views exist only while the text they point
 * into does.
 */
#include "receipt/layout.hpp"

#include <cstddef>

#include "text/decode.hpp"
#include "text/text.hpp"

namespace tavro::receipt {

namespace {

// A signed result lets callers subtract lengths from a width and compare without unsigned
// wraparound.
int columns(std::string_view s) { return static_cast<int>(text::Length(s)); }

// The byte offset just past the first `n` code points of `s`.
std::size_t offsetOf(std::string_view s, int n) {
  // Stops at the end of `s` if it has fewer than `n` code points, so the offset is valid for
  // substr and remove_prefix.
  std::size_t i = 0;
  for (; n > 0 && i < s.size(); --n) i += text::detail::DecodeAt(s, i).size;
  return i;
}

// The runs of `s` between white space.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = text::detail::DecodeAt(s, i);
    // Bytes that do not decode count as part of a word, so they are kept in the output.
    if (cp.valid && text::IsSpace(cp.value)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += cp.size;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string stripRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Negative counts become zero; cast directly to size_t they would request an enormous string.
std::string blanks(int n) { return std::string(static_cast<std::size_t>(n > 0 ? n : 0), ' '); }

}  // namespace

std::string Centre(std::string_view text, int w) {
  const int n = columns(text);
  if (n >= w) return std::string(text);
  return blanks((w - n) / 2) + std::string(text);
}

std::string RightAlign(std::string_view text, int w) {
  const int n = columns(text);
  if (n >= w) return std::string(text);
  return blanks(w - n) + std::string(text);
}

std::vector<std::string> Wrap(std::string_view text, int w) {
  std::vector<std::string> lines;
  const auto ws = words(text);
  if (ws.empty()) return lines;
  // A word exists, so a character other than a blank is found. Only ' ' counts as lead, one byte
  // and one column each; a tab ends it.
  const int lead = static_cast<int>(text.find_first_not_of(' '));
  std::string cur = blanks(lead);
  int cur_len = lead;
  for (std::size_t k = 0; k < ws.size(); ++k) {
    std::string_view word = ws[k];
    int len = columns(word);
    if (len > w) {
      // The line holds a word already: finish it. Else it holds only the
      // leading blanks, and the first piece fills the rest of it.
      if (k > 0) {
        lines.push_back(stripRight(std::move(cur)));
      } else if (cur_len > 0 && cur_len < w) {
        // "  abcdefghij" at width 5 has 3 columns free: "  abc" is emitted and 7 columns remain
        // for the loop below. Leading blanks that already fill the width skip this branch and are
        // dropped when cur is replaced.
        const std::size_t cut = offsetOf(word, w - cur_len);
        lines.push_back(cur + std::string(word.substr(0, cut)));
        word.remove_prefix(cut);
        len -= w - cur_len;
      }
      // The strict comparison leaves 1 to w columns over, so ten letters at width 5 end with
      // "fghij" and not an empty piece. The width must be positive for the word to shrink.
      for (; len > w; len -= w) {
        const std::size_t cut = offsetOf(word, w);
        lines.emplace_back(word.substr(0, cut));
        word.remove_prefix(cut);
      }
      cur = std::string(word);
      cur_len = len;
    } else if (k == 0) {
      cur += word;
      cur_len += len;
    } else if (cur_len + 1 + len > w) {
      lines.push_back(stripRight(std::move(cur)));
      cur = std::string(word);
      cur_len = len;
    } else {
      cur += ' ';
      cur += word;
      cur_len += 1 + len;
    }
  }
  lines.push_back(stripRight(std::move(cur)));
  return lines;
}

std::vector<std::string> TwoCol(std::string_view left, std::string_view right, int w) {
  const int l = columns(left), r = columns(right);
  if (l + r + 1 <= w) return {std::string(left) + blanks(w - l - r) + std::string(right)};
  std::vector<std::string> lines = Wrap(left, w);
  if (lines.empty()) return {RightAlign(right, w)};
  std::string& last = lines.back();
  const int n = columns(last);
  // With "litre" last, "70.50" and width 16, 5 + 1 + 5 fits and 6 blanks go between.
  if (n + 1 + r <= w) {
    last += blanks(w - n - r);
    last += right;
  } else {
    lines.push_back(RightAlign(right, w));
  }
  return lines;
}

std::vector<std::string> Header(std::string_view name, std::string_view phone, int w) {
  std::vector<std::string> out;
  for (std::string_view part : {name, phone})
    for (const std::string& line : Wrap(part, w)) out.push_back(Centre(line, w));
  out.emplace_back();
  return out;
}

std::string PayName(std::string_view method, std::string_view ref) {
  if (method == "bank") return "Bank";
  if (method == "cash") return "Cash";
  if (method == "credit") return "Credit";
  if (method == "momo") return ref.empty() ? "MoMo" : "MoMo (" + std::string(ref) + ")";
  return std::string(method);
}

}  // namespace tavro::receipt
