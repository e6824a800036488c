// Instants as the JSON API writes them: RFC 3339 in UTC with a trailing "Z",
// the fraction's trailing zeros dropped and no fraction when it is zero
// (2025-01-02T03:04:05Z, 2025-01-02T03:04:05.5Z). Stored times have their
// own fixed-width form in db/time.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace tavro {

std::string FormatJSONInstant(Instant t);

// Reads what FormatJSONInstant writes (up to nine fraction digits, "Z" or
// "z" only); none for anything else.
std::optional<Instant> ParseJSONInstant(std::string_view text);

}  // namespace tavro
