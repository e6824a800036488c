// The JSON form of an instant, as notices carry it on disk and on the wire:
// RFC 3339 in UTC with a trailing "Z" and up to nine fraction digits, the
// trailing zeros of the fraction dropped (no fraction at all when it is 0).
#pragma once

#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace tavro::system {

// "2025-01-02T03:04:05.1234Z".
std::string FormatJSONTime(Instant t);

// Any RFC 3339 date-time ("Z" or a numeric offset, 0 to 9 fraction digits).
Result<Instant> ParseJSONTime(std::string_view text);

// "20250102T030405.123456789Z": always nine fraction digits, so the names of
// files set aside sort by the moment they were set aside.
std::string CompactUTCStamp(Instant t);

}  // namespace tavro::system
