/*
 * Strips group and other permissions from one file or a whole tree. The single file is opened
 * first and then checked and changed through its descriptor, so both steps concern the same file.
 * The tree walk goes by path, continues past failures and keeps the first error for the end.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "fsx/fsx.hpp"

namespace tavro::fsx {

Result<void> MakePrivate(const std::string& path, bool create) {
  const auto fail = [&](std::string_view op, int err) {
    return Fail(Error(std::string(op) + " " + path + ": " + std::strerror(err)));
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
  // Saved at once, because close may overwrite errno before the message is built.
  int err = errno;
  if (rc == 0 && (st.st_mode & 077) != 0) {
    // 0664 & 0700 gives 0600, and 0444 gives 0400.
    rc = ::fchmod(fd, st.st_mode & 0700);
    err = errno;
  }
  ::close(fd);
  if (rc != 0) return fail("chmod", err);
  return {};
}

Result<void> MakeTreePrivate(const std::string& dir) {
  namespace fs = std::filesystem;
  std::optional<Error> first;
  const auto note = [&first](const std::string& path, int err) {
    if (!first) first = Error("chmod " + path + ": " + std::strerror(err));
  };
  const auto tighten = [&](const fs::path& p) {
    // lstat and a plain chmod of what is not a link: chmod itself would
    // follow one.
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      // An entry that vanished during the walk has nothing left to protect.
      if (errno != ENOENT) note(p.string(), errno);
      return;
    }
    if (S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0) return;
    if (::chmod(p.c_str(), st.st_mode & 07700) != 0) note(p.string(), errno);
  };
  // The walk yields only what lies under the folder, so the folder itself is handled here.
  tighten(dir);
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) tighten(it->path());
  if (ec && ec != std::errc::no_such_file_or_directory && !first)
    first = Error("chmod " + dir + ": " + ec.message());
  if (first) return Fail(*first);
  return {};
}

}  // namespace tavro::fsx
