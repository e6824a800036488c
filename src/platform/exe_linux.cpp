/*
 * Asks /proc for the running program's path and resolves it fully, returning an error if that
 * fails.
 */
#include <filesystem>
#include <system_error>

#include "platform/exe.hpp"

namespace tavro::platform {

Result<std::string> Executable() {
  std::error_code ec;
  const auto p = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return Fail("executable: " + ec.message());
  return p.string();
}

}  // namespace tavro::platform
