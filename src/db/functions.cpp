#include "db/functions.hpp"

#include <sqlite3.h>

#include <cstring>
#include <string>

namespace tavro::db::detail {
namespace {

unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// What a pattern asks for, worked out once per statement.
struct Needle {
  bool exact = false;  // the cheap test decides; otherwise everything passes
  std::string folded;  // the literal, ASCII letters in lower case
};

Needle ParseNeedle(const unsigned char* p, int n) {
  Needle out;
  if (p == nullptr || n < 2 || p[0] != '%' || p[n - 1] != '%') return out;
  for (int i = 1; i < n - 1; ++i) {
    unsigned char c = p[i];
    if (c == '\\') {
      if (++i >= n - 1) return out;  // a dangling escape
      c = p[i];
      if (c != '\\' && c != '%' && c != '_') return out;
    } else if (c == '%' || c == '_') {
      return out;  // a wildcard inside: not a plain literal
    }
    if (c >= 0x80) return out;
    out.folded += static_cast<char>(Fold(c));
  }
  out.exact = true;
  return out;
}

bool Contains(const unsigned char* h, std::size_t hn, const std::string& needle) {
  const std::size_t nn = needle.size();
  if (nn == 0) return true;
  if (hn < nn) return false;
  const unsigned char lower = static_cast<unsigned char>(needle[0]);
  const unsigned char upper = lower >= 'a' && lower <= 'z' ? static_cast<unsigned char>(lower - 32) : lower;
  const std::size_t last = hn - nn;
  for (std::size_t i = 0; i <= last; ++i) {
    if (h[i] != lower && h[i] != upper) continue;
    std::size_t j = 1;
    while (j < nn && Fold(h[i + j]) == static_cast<unsigned char>(needle[j])) ++j;
    if (j == nn) return true;
  }
  return false;
}

void MayContain(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* needle = static_cast<Needle*>(sqlite3_get_auxdata(ctx, 1));
  if (needle == nullptr) {
    const auto* p = sqlite3_value_text(argv[1]);
    needle = new Needle(ParseNeedle(p, sqlite3_value_bytes(argv[1])));
    sqlite3_set_auxdata(ctx, 1, needle, [](void* n) { delete static_cast<Needle*>(n); });
    // SQLite may have dropped it at once (out of memory); ask again.
    needle = static_cast<Needle*>(sqlite3_get_auxdata(ctx, 1));
    if (needle == nullptr) {
      sqlite3_result_int(ctx, 1);
      return;
    }
  }
  const auto* text = sqlite3_value_text(argv[0]);
  if (text == nullptr) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  if (!needle->exact) {
    sqlite3_result_int(ctx, 1);
    return;
  }
  const auto n = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
  sqlite3_result_int(ctx, Contains(text, n, needle->folded) ? 1 : 0);
}

}  // namespace

int RegisterFunctions(sqlite3* db) {
  return sqlite3_create_function_v2(db, "may_contain", 2,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    MayContain, nullptr, nullptr, nullptr);
}

}  // namespace tavro::db::detail
