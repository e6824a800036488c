/*
 * Follows the /proc/self/exe link to the running program's real path; a failure carries the
 * system's message.
 */
#include "platform/exe.hpp"

#include <filesystem>
#include <system_error>

namespace tavro::platform {

Result<std::string> Executable() {
  std::error_code ec;
  const auto p = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return Fail("executable: " + ec.message());
  return p.string();
}

}  // namespace tavro::platform
