/*
 * Converts between instants and UTC JSON text by calendar arithmetic alone, without the machine's
 * time zone or locale. The parser checks the fixed layout first, then the digits, then the ranges.
 */
#include "base/instant.hpp"

#include <chrono>
#include <cstdio>

namespace tavro {

namespace chr = std::chrono;

std::string FormatJSONInstant(Instant t) {
  const auto ns = chr::duration_cast<chr::nanoseconds>(t.time_since_epoch());
  // Floors instead of truncating, so the fraction is never negative: a quarter second before 1970
  // becomes second -1 and fraction 750000000.
  const auto secs = chr::floor<chr::seconds>(ns);
  const long long frac = (ns - secs).count();  // 0..999999999, also before 1970
  const chr::sys_seconds at{secs};
  const chr::sys_days day = chr::floor<chr::days>(at);
  const chr::year_month_day ymd(day);
  const chr::hh_mm_ss hms(at - day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::string out = buf;
  // A nonzero fraction has a nonzero digit, so the trimming stops before the dot: ".500000000"
  // becomes ".5".
  if (frac != 0) {
    char f[16];
    std::snprintf(f, sizeof f, ".%09lld", frac);
    std::string fs = f;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  out += 'Z';
  return out;
}

std::optional<Instant> ParseJSONInstant(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.f{1,9}]Z
  const auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  // The length check comes first and makes the fixed positions below, up to s[19], valid to read.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  auto Y = digits(0, 4), M = digits(5, 2), D = digits(8, 2), h = digits(11, 2), m = digits(14, 2),
       sec = digits(17, 2);
  if (!Y || !M || !D || !h || !m || !sec) return std::nullopt;
  std::size_t i = 19;
  long long frac = 0;
  if (s[i] == '.') {
    std::size_t n = 0;
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 9) frac = frac * 10 + (s[i++] - '0'), ++n;
    if (n == 0) return std::nullopt;
    // Scales to nanoseconds: ".5" reads as 5 and gains eight zeros, giving 500000000.
    for (; n < 9; ++n) frac *= 10;
  }
  // The length test also guards s[i]. A tenth fraction digit is refused here, as it stands where
  // the Z must be.
  if (i + 1 != s.size() || (s[i] != 'Z' && s[i] != 'z')) return std::nullopt;
  const chr::year_month_day ymd{chr::year(*Y), chr::month(static_cast<unsigned>(*M)),
                                chr::day(static_cast<unsigned>(*D))};
  // Refuses dates such as 30 February, and second 60.
  if (!ymd.ok() || *h > 23 || *m > 59 || *sec > 59) return std::nullopt;
  const auto t =
      chr::sys_days(ymd) + chr::hours(*h) + chr::minutes(*m) + chr::seconds(*sec) + chr::nanoseconds(frac);
  return Instant(chr::duration_cast<Instant::duration>(t.time_since_epoch()));
}

}  // namespace tavro
