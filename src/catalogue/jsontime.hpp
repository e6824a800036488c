// The JSON form of an instant: RFC 3339 in UTC with a trailing Z, the
// fraction's trailing zeros dropped (and the point with them when nothing
// is left). Stored times carry microseconds, so nothing finer is written.
#pragma once

#include <string>

#include "base/clock.hpp"

namespace tavro::catalogue {

std::string JSONTime(Instant t);

}  // namespace tavro::catalogue
