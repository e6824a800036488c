#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fsx/fsx.hpp"
#include "fsx/rename.hpp"

namespace tavro::fsx {
namespace {

// A file system without hard links, or one that refuses this one.
bool noLinks(int err) { return err == EPERM || err == EXDEV || err == EOPNOTSUPP || err == EMLINK; }

}  // namespace

Result<void> RenameNoReplace(const std::string& from, const std::string& to) {
  // A hard link fails when the target exists, and unlike a plain rename
  // never replaces it; the source's name goes once the link stands.
  if (::link(from.c_str(), to.c_str()) != 0) return Fail(platform::ErrnoError("rename", from, errno));
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    return Fail(platform::ErrnoError("rename", from, err));
  }
  return {};
}

Result<void> Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(platform::ErrnoError("rename", from, errno));
  return {};
}

Result<bool> SetAside(const std::string& path, const std::string& aside) {
  // A second name first, under a name of its own, then moved over `aside`
  // (a link never replaces). A link left by an interrupted call is only a
  // spare name of a file that has others.
  const std::string spare = aside + ".link";
  ::unlink(spare.c_str());
  if (::link(path.c_str(), spare.c_str()) != 0) {
    const int err = errno;
    if (!noLinks(err)) return Fail(platform::ErrnoError("rename", path, err));
    TRY(Rename(path, aside));
    return true;
  }
  if (::rename(spare.c_str(), aside.c_str()) != 0) {
    const int err = errno;
    ::unlink(spare.c_str());
    return Fail(platform::ErrnoError("rename", path, err));
  }
  return false;
}

Result<OutFile> OutFile::Create(const std::string& path, unsigned mode, bool exclusive) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0600 & mode);
  if (fd < 0) return Fail(platform::ErrnoError("create", path, errno));
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(platform::ErrnoError("chmod", path, err));
  }
  return OutFile(fd, path);
}

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> OutFile::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(platform::ErrnoError("write", path_, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> OutFile::Sync() {
  if (::fsync(fd_) != 0) return Fail(platform::ErrnoError("sync", path_, errno));
  return {};
}

Result<void> OutFile::Close() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail(platform::ErrnoError("close", path_, errno));
  return {};
}

}  // namespace tavro::fsx
