// The stored time: how every *_at column holds an instant. UTC, exactly six
// fraction digits and a trailing Z, e.g. 2025-01-02T03:04:05.000000Z; the
// fixed width makes comparing two texts compare the instants.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace tavro::db {

// Digits below the microsecond are cut off, not rounded.
std::string FormatTime(Instant t);

// Accepts exactly the stored layout (nothing else, not even "").
Result<Instant> ParseTime(std::string_view text);

}  // namespace tavro::db
