#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fsx/fsx.hpp"

namespace tavro::fsx {

Result<void> MakePrivate(const std::string& path, bool create) {
  const auto fail = [&](std::string_view op, int err) {
    return std::unexpected(Error(std::string(op) + " " + path + ": " + std::strerror(err)));
  };
  // O_NOFOLLOW: a link planted in place of the file is not followed to
  // change another file's mode.
  int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
  if (create) flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    if (!create && errno == ENOENT) return {};
    return fail("open", errno);
  }
  struct stat st {};
  int rc = ::fstat(fd, &st);
  int err = errno;
  if (rc == 0 && (st.st_mode & 077) != 0) {
    rc = ::fchmod(fd, st.st_mode & 0700);
    err = errno;
  }
  ::close(fd);
  if (rc != 0) return fail("chmod", err);
  return {};
}

}  // namespace tavro::fsx
