/*
 * Converts instants to and from text in UTC. Both formatters split the instant into calendar
 * fields through one helper and differ only in layout and in how they treat the fraction. The
 * parser works the other way with small readers that each consume the front of a shared view, so
 * the checks must run in the order of the text.
 */
#include "system/json_time.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace tavro::system {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::nanoseconds;

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
  std::int64_t nanos;
};

Civil ToCivil(Instant t) {
  const auto ns = std::chrono::time_point_cast<nanoseconds>(t);
  // Floor, not truncation, keeps the time of day from going negative before 1970: one nanosecond
  // before the epoch becomes 1969-12-31 23:59:59.999999999.
  const auto day = floor<days>(ns);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(ns - day);
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(hms.hours().count()),
          static_cast<unsigned>(hms.minutes().count()),
          static_cast<unsigned>(hms.seconds().count()),
          hms.subseconds().count()};
}

// Reads exactly `n` decimal digits.
bool Digits(std::string_view& s, std::size_t n, int& out) {
  // On failure the view is left as it was, but out may already have been overwritten.
  if (s.size() < n) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  s.remove_prefix(n);
  return true;
}

bool Expect(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::string FormatJSONTime(Instant t) {
  const Civil c = ToCivil(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  std::string out = buf;
  if (c.nanos != 0) {
    // Padded to nine digits first: 123400000 gives ".123400000", then ".1234". As the value is not
    // 0, the trimming stops at a digit before it reaches the dot.
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(c.nanos));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  out += 'Z';
  return out;
}

std::string CompactUTCStamp(Instant t) {
  const Civil c = ToCivil(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02u%02u%02u.%09lldZ", c.year, c.month, c.day, c.hour,
                c.minute, c.second, static_cast<long long>(c.nanos));
  return buf;
}

Result<Instant> ParseJSONTime(std::string_view text) {
  // Quotes the whole input, since s shrinks as it is read.
  const auto bad = [&] { return Fail("parse time \"" + std::string(text) + "\": not an RFC 3339 time"); };
  std::string_view s = text;
  int y, mo, d, h, mi, se;
  if (!Digits(s, 4, y) || !Expect(s, '-') || !Digits(s, 2, mo) || !Expect(s, '-') || !Digits(s, 2, d) ||
      !Expect(s, 'T') || !Digits(s, 2, h) || !Expect(s, ':') || !Digits(s, 2, mi) || !Expect(s, ':') ||
      !Digits(s, 2, se))
    return bad();
  std::int64_t nanos = 0;
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 0 || n > 9) return bad();
    // Missing digits count as zeros, so ".5" becomes 500000000 nanoseconds.
    for (std::size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < n ? s[i] - '0' : 0);
    s.remove_prefix(n);
  }
  int offset_minutes = 0;
  if (!s.empty() && s.front() == 'Z') {
    s.remove_prefix(1);
  } else if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    const int sign = s.front() == '-' ? -1 : 1;
    s.remove_prefix(1);
    int oh, om;
    if (!Digits(s, 2, oh) || !Expect(s, ':') || !Digits(s, 2, om) || oh > 23 || om > 59) return bad();
    // "+05:30" gives 330 and "-02:00" gives -120; subtracting this at the end turns local time
    // into UTC.
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return bad();
  }
  // Anything left after the zone is refused, as is an hour of 24.
  if (!s.empty() || h > 23 || mi > 59 || se > 59) return bad();
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  // The digits alone would let through dates such as 30 February.
  if (!ymd.ok()) return bad();
  const auto local = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) +
                     std::chrono::seconds(se) + nanoseconds(nanos);
  return std::chrono::time_point_cast<Instant::duration>(local - std::chrono::minutes(offset_minutes));
}

}  // namespace tavro::system
