#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "instance/lock.hpp"
#include "platform/oserror/oserror.hpp"

namespace tavro::instance {
Result<void> Lock::Release() {
  if (fd_ < 0) return {};
  const int rc = ::flock(fd_, LOCK_UN);
  const int err = errno;
  ::close(fd_);
  fd_ = -1;
  if (rc != 0) return Fail(platform::ErrnoError("unlock", name_, err));
  return {};
}

Result<Lock> AcquireFile(const std::string& data_dir, const std::string& file_name) {
  const std::string path = data_dir + "/" + file_name;
  // flock locks belong to the open file, not the process, so a second open
  // in this same process is refused too (unlike fcntl record locks); the
  // descriptor is kept out of child processes so they never hold it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Wrap(platform::ErrnoError("open", path, errno), "lock data folder"));
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Fail(ErrAlreadyRunning);
    return Fail(Wrap(platform::ErrnoError("flock", path, err), "lock data folder"));
  }
  return Lock(fd, file_name);
}

}  // namespace tavro::instance
