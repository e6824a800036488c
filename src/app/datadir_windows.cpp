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
    std::error_code ec;
    if (fs::create_directory(prefix, ec)) continue;
    if (!ec && fs::is_directory(prefix, ec)) continue;
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return Fail("mkdir " + PathText(prefix) + ": " + ec.message());
  }
  return {};
}

}  // namespace tavro::app
