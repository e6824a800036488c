// The JSON form of an instant in this package's answers: RFC 3339 in UTC,
// "Z", the fraction's trailing zeros dropped (no point when nothing is
// left). Stored times carry microseconds, so nothing finer is written.
#pragma once

#include <string>

#include "base/clock.hpp"

namespace tavro::users {

std::string JSONTime(Instant t);

}  // namespace tavro::users
