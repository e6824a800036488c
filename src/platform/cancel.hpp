// The failure of an operation whose caller asked it to stop.
#pragma once

#include "base/error.hpp"

namespace tavro::platform {

inline constexpr Sentinel ErrCancelled{"operation cancelled"};

}  // namespace tavro::platform
