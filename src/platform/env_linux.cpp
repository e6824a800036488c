/*
 * Wraps the C environment calls and stat; an unset variable reads as an empty string.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/env.hpp"
#include "platform/opener.hpp"

namespace tavro::platform {

std::string Getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

void Unsetenv(const std::string& name) { ::unsetenv(name.c_str()); }

bool FileExists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a dangling one counts as missing.
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace tavro::platform
