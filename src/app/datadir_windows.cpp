#include <filesystem>
#include <system_error>

#include "app/app.hpp"
#include "base/path.hpp"

namespace tavro::app {

// Folder by folder from the root, as on the other systems; a folder made
// here takes the access list its parent passes on.
Result<void> MakeDataDir(const std::string& dir) {
  namespace fs = std::filesystem;
  fs::path prefix;
  for (const fs::path& part : PathOf(dir)) {
    prefix /= part;
    if (part.empty() || part == prefix.root_path() || part == prefix.root_name() ||
        part == prefix.root_directory() || part == "." || part == "..")
      continue;
    std::error_code ec, probe;
    if (fs::create_directory(prefix, ec)) continue;
    if (fs::is_directory(prefix, probe)) continue;
    // Something other than a folder in the way reads as on the other systems.
    if (!ec || fs::exists(prefix, probe)) ec = std::make_error_code(std::errc::not_a_directory);
    std::string reason = ec.message();
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
      reason[0] = static_cast<char>(reason[0] + 32);
    return Fail("mkdir " + PathText(prefix) + ": " + reason);
  }
  return {};
}

}  // namespace tavro::app
