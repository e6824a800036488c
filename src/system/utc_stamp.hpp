// The UTC stamp in the names of files set aside.
#pragma once

#include <string>

#include "base/clock.hpp"

namespace tavro::system {

// "20250102T030405.123456789Z": always nine fraction digits, so the names of
// files set aside sort by the moment they were set aside.
std::string CompactUTCStamp(Instant t);

}  // namespace tavro::system
