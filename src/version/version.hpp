// The program's version string, fixed when the program is built (the CMake
// cache variable TAVRO_VERSION).
#pragma once

#include <string>

namespace tavro::version {

const std::string& Version();

}  // namespace tavro::version
