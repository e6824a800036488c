// One log record and its two written forms. Internal to logging.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "logging/logging.hpp"

namespace tavro::logging {

struct Record {
  Instant time;
  Level level;
  std::string_view message;
  std::span<const Attr> attrs;
};

// "2026-01-02T03:04:05.678Z": UTC to the millisecond.
std::string FormatTime(Instant t);

// time=... level=INFO msg="..." key=value ..., with a final line feed. Values
// with blanks, quotes, "=" or control characters are quoted and escaped, so
// one record is always one line.
std::string TextLine(const Record& r);

// {"time":"...","level":"INFO","msg":"...",<attrs>} with a final line feed.
// Ill-formed UTF-8 is replaced, so the line is always valid JSON.
std::string JSONLine(const Record& r);

}  // namespace tavro::logging
