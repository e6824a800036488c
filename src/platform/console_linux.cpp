/*
 * Passes text straight to write() and copies argv without the program name; the two console steps
 * are empty here.
 */
#include <unistd.h>

#include "platform/console.hpp"

namespace tavro::platform {

void AttachParentConsole() {}

void LeaveOwnConsole() {}

void WriteStd(int fd, std::string_view text) { (void)!::write(fd, text.data(), text.size()); }

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace tavro::platform
