#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/app.hpp"

namespace tavro::app {

Result<void> MakeDataDir(const std::string& dir) {
  // Folder by folder from the root, so that every folder made gets 0755
  // (less what the umask takes away) and a folder that already exists keeps
  // the mode its owner gave it.
  namespace fs = std::filesystem;
  fs::path prefix;
  for (const fs::path& part : fs::path(dir)) {
    prefix /= part;
    if (part.empty() || part == prefix.root_path() || part == "." || part == "..") continue;
    if (::mkdir(prefix.c_str(), 0755) == 0) continue;
    const int err = errno;
    std::error_code ec;
    if (err == EEXIST && fs::is_directory(prefix, ec)) continue;
    std::string reason = std::strerror(err == EEXIST ? ENOTDIR : err);
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
      reason[0] = static_cast<char>(reason[0] + 32);
    return Fail("mkdir " + prefix.string() + ": " + reason);
  }
  return {};
}

}  // namespace tavro::app
