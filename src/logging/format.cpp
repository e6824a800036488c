/*
 * Turns a Record into one text line or one JSON line. Both forms start with the time, level and
 * message and then visit the attributes in their given order, choosing the output by the type each
 * value holds. Strings are made valid UTF-8 before they are quoted or escaped, while numbers and
 * booleans go out bare. No state is kept between calls.
 */
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "logging/record.hpp"
#include "text/text.hpp"

namespace tavro::logging {
namespace {

std::string_view LevelName(Level l) {
  // Without a default label, compilers can warn about an enumerator that is not handled; the
  // return after the switch covers values outside the enum.
  switch (l) {
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

std::string Double(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[32];
  // to_chars without a precision writes the shortest digits that read back as the same double, so
  // 0.25 gives "0.25"; 32 bytes hold the longest such form.
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// --- text form ---

bool NeedsQuote(std::string_view s) {
  if (s.empty()) return true;
  // Unsigned bytes matter: as signed char, the bytes of "é" would be negative, pass as <= ' ' and
  // force quotes. A backslash alone does not call for quotes.
  for (unsigned char c : s)
    if (c <= ' ' || c == 0x7f || c == '"' || c == '=') return true;
  return false;
}

void AppendTextValue(std::string& out, std::string_view raw) {
  const std::string s = text::ToValidUTF8(raw);
  if (!NeedsQuote(s)) {
    out += s;
    return;
  }
  out += text::Quote(s);
}

// --- JSON form ---

void AppendJSONString(std::string& out, std::string_view raw) {
  text::AppendQuoted(out, text::ToValidUTF8(raw), text::ControlEscape::JSON);
}

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Spelled out for compilers that do not deduce aggregate bases by themselves.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string FormatTime(Instant t) {
  using namespace std::chrono;
  // floor rounds down also before 1970, where a cast would round towards zero: -1 ms gives the day
  // 1969-12-31 and 23:59:59.999, not a negative time of day.
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day ymd(day);
  const hh_mm_ss hms(ms - day);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
  return buf;
}

std::string TextLine(const Record& r) {
  std::string out = "time=" + FormatTime(r.time) + " level=";
  out += LevelName(r.level);
  out += " msg=";
  AppendTextValue(out, r.message);
  for (const Attr& a : r.attrs) {
    out += ' ';
    // Keys take the same path as values, so a blank or "=" in a key cannot split the pair.
    AppendTextValue(out, a.key);
    out += '=';
    std::visit(Overload{[&](const std::string& s) { AppendTextValue(out, s); },
                        [&](std::int64_t i) { out += std::to_string(i); },
                        [&](bool b) { out += b ? "true" : "false"; }, [&](double d) { out += Double(d); }},
               a.value);
  }
  out += '\n';
  return out;
}

std::string JSONLine(const Record& r) {
  std::string out = "{\"time\":\"" + FormatTime(r.time) + "\",\"level\":\"";
  out += LevelName(r.level);
  out += "\",\"msg\":";
  AppendJSONString(out, r.message);
  for (const Attr& a : r.attrs) {
    out += ',';
    AppendJSONString(out, a.key);
    out += ':';
    std::visit(Overload{[&](const std::string& s) { AppendJSONString(out, s); },
                        [&](std::int64_t i) { out += std::to_string(i); },
                        [&](bool b) { out += b ? "true" : "false"; },
                        [&](double d) {
                          // JSON has no NaN or infinities; those go as text.
                          if (std::isfinite(d))
                            out += Double(d);
                          else
                            AppendJSONString(out, Double(d));
                        }},
               a.value);
  }
  out += "}\n";
  return out;
}

}  // namespace tavro::logging
