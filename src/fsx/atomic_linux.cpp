#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "fsx/fsx.hpp"

namespace tavro::fsx {
namespace {

// Splits "a/b/c" into "a/b" and "c"; a bare name lives in ".".
void SplitPath(const std::string& path, std::string& dir, std::string& name) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir = ".";
    name = path;
  } else {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

Result<void> WriteAll(int fd, std::string_view data, const std::string& tmp) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(platform::ErrnoError("write", tmp, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// Without this the rename itself may not survive a power cut: the folder's
// entry for the new file lives in the folder, not in the file.
Result<void> SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(platform::ErrnoError("open", dir, errno));
  int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  // Some file systems cannot sync a folder at all; that is not a failure of
  // this write.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return Fail(platform::ErrnoError("sync", dir, err));
  return {};
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  const auto fail = [&](const Error& e) { return Fail(Wrap(e, "write " + path)); };
  std::string dir, name;
  SplitPath(path, dir, name);
  const mode_t perm = static_cast<mode_t>(mode) & 07777;

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::uint32_t r;
    randombytes_buf(&r, sizeof r);
    tmp = (dir == "/" ? "" : dir) + "/" + name + "-" + std::to_string(r) + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perm);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return fail(platform::ErrnoError("create", tmp, errno));

  const auto abandon = [&](const Error& e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return fail(e);
  };
  // The umask may have taken bits off at creation; the caller's mode is the
  // file's mode.
  if (::fchmod(fd, perm) != 0) return abandon(platform::ErrnoError("chmod", tmp, errno));
  if (auto w = WriteAll(fd, data, tmp); !w) return abandon(w.error());
  if (::fsync(fd) != 0) return abandon(platform::ErrnoError("sync", tmp, errno));
  const int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return abandon(platform::ErrnoError("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(platform::ErrnoError("rename", tmp, errno));
  if (auto s = SyncFolder(dir); !s) return fail(s.error());
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Fail(platform::ErrnoError("open", path, errno));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(platform::ErrnoError("read", path, err));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace tavro::fsx
