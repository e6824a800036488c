#include "db/functions.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <limits>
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

__extension__ typedef __int128 Int128;

// The running state of sum(): the integers exactly in 128 bits (room for
// 2^64 values of any size), the other numbers apart. SQLite hands out the
// state's memory aligned for 8 bytes only, so the 128-bit count is kept as
// bytes and copied in and out.
struct Sum {
  unsigned char ints[sizeof(Int128)] = {};
  double reals = 0;
  std::int64_t count = 0;       // values that are not NULL
  std::int64_t real_count = 0;  // of them, values that are not integers

  Int128 Ints() const {
    Int128 v;
    std::memcpy(&v, ints, sizeof v);
    return v;
  }
  void SetInts(Int128 v) { std::memcpy(ints, &v, sizeof v); }
};

void SumAdd(sqlite3_context* ctx, sqlite3_value* v, int sign) {
  auto* s = static_cast<Sum*>(sqlite3_aggregate_context(ctx, sizeof(Sum)));
  if (s == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  // Text that looks like a number counts as that number, as in the engine.
  const int type = sqlite3_value_numeric_type(v);
  if (type == SQLITE_NULL) return;
  s->count += sign;
  if (type == SQLITE_INTEGER) {
    s->SetInts(s->Ints() + sign * static_cast<Int128>(sqlite3_value_int64(v)));
  } else {
    s->real_count += sign;
    s->reals += sign * sqlite3_value_double(v);
  }
}

void SumStep(sqlite3_context* ctx, int, sqlite3_value** argv) { SumAdd(ctx, argv[0], 1); }
void SumInverse(sqlite3_context* ctx, int, sqlite3_value** argv) { SumAdd(ctx, argv[0], -1); }

void SumValue(sqlite3_context* ctx) {
  const auto* s = static_cast<Sum*>(sqlite3_aggregate_context(ctx, 0));
  if (s == nullptr || s->count == 0) {
    sqlite3_result_null(ctx);
    return;
  }
  constexpr Int128 kMax = std::numeric_limits<std::int64_t>::max();
  constexpr Int128 kMin = std::numeric_limits<std::int64_t>::min();
  const Int128 ints = s->Ints();
  if (s->real_count == 0 && ints >= kMin && ints <= kMax) {
    sqlite3_result_int64(ctx, static_cast<std::int64_t>(ints));
    return;
  }
  sqlite3_result_double(ctx, static_cast<double>(ints) + s->reals);
}

}  // namespace

int RegisterFunctions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  if (const int rc = sqlite3_create_function_v2(db, "may_contain", 2, kFlags, nullptr, MayContain, nullptr,
                                                nullptr, nullptr);
      rc != SQLITE_OK)
    return rc;
  return sqlite3_create_window_function(db, "sum", 1, kFlags, nullptr, SumStep, SumValue, SumValue,
                                        SumInverse, nullptr);
}

}  // namespace tavro::db::detail
