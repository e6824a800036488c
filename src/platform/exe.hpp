// The running program.
#pragma once

#include <string>

#include "base/error.hpp"

namespace tavro::platform {

// The running program's path, with symbolic links resolved.
Result<std::string> Executable();

}  // namespace tavro::platform
