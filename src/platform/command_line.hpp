// Windows only: a program's command line, quoted word by word so that the
// started program's parser (the C runtime's, CommandLineToArgvW) gives back
// exactly the words.
#pragma once

#if defined(_WIN32)

#include <string>
#include <vector>

namespace tavro::platform::internal {

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace tavro::platform::internal

#endif
