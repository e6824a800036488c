// Inside the platform package: our environment with entries laid over it,
// as a program started by us gets it.
#pragma once

#include <string>
#include <vector>

namespace tavro::platform::internal {

#if defined(_WIN32)
// As the block CreateProcessW takes: entries sorted by name without regard
// to case, each ending in a null, and a null after the last.
std::wstring EnvironmentBlock(const std::vector<std::string>& over);
#else
// NAME=value entries; one of `over` replaces ours of the same name.
std::vector<std::string> Environment(const std::vector<std::string>& over);
#endif

}  // namespace tavro::platform::internal
