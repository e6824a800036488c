#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/app.hpp"
#include "fsx/fsx.hpp"
#include "logging/logging.hpp"

namespace tavro::app {

Result<void> MakeDataDir(const std::string& dir) {
  // Folder by folder from the root, so that every parent made gets 0755
  // (less what the umask takes away) and the data folder itself 0700: the
  // logs and backups in it name staff and customers.
  namespace fs = std::filesystem;
  const fs::path target = fs::path(dir).lexically_normal();
  fs::path prefix;
  for (const fs::path& part : fs::path(dir)) {
    prefix /= part;
    if (part.empty() || part == prefix.root_path() || part == "." || part == "..") continue;
    const bool last = prefix.lexically_normal() == target || prefix.lexically_normal() / "" == target;
    if (::mkdir(prefix.c_str(), last ? 0700 : 0755) == 0) continue;
    const int err = errno;
    std::error_code ec;
    if (err == EEXIST && fs::is_directory(prefix, ec)) continue;
    std::string reason = std::strerror(err == EEXIST ? ENOTDIR : err);
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
      reason[0] = static_cast<char>(reason[0] + 32);
    return Fail("mkdir " + prefix.string() + ": " + reason);
  }
  // What an earlier build made readable by others becomes the owner's only;
  // a file this account may not change is no reason not to start.
  if (auto r = fsx::MakeTreePrivate(dir); !r)
    logging::Warn("data folder not made private", {{"err", r.error()}});
  return {};
}

}  // namespace tavro::app
