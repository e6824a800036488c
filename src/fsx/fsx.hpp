// Files that must survive a crash.
//
// WriteFileAtomic replaces a file so that a crash or power loss leaves either
// the old or the new content, never a mixture. It writes a temporary file
// named "<name>-<random>.tmp" beside the target; a crash mid-write can leave
// one behind, which RemoveStaleTemps clears at start-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "apperr/apperr.hpp"
#include "base/error.hpp"
#include "platform/oserror/oserror.hpp"

namespace tavro::fsx {

// The identity of a read of a file that is not there, and the disk-full
// failure with its count: the operating system's errors, classified once.
using platform::DiskFull;
using platform::DiskFullCount;
using platform::ErrDiskFull;
using platform::ErrNotExist;
using platform::IsDiskFull;
using platform::WaitDiskFull;

// Replaces `path` with `data`. The file has exactly permission `mode` (umask
// does not apply) from the moment it exists, so a 0600 secret is never
// readable by others, not even half-written. On failure the old file is
// untouched and no temporary file is left, with one exception: when the
// folder cannot be synced after the rename, the new content is in place but
// the error is still returned, as it might not survive a power cut. Errors
// read "write <path>: ...".
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode);

// Deletes the temporary files of WriteFileAtomic for each of `names` among
// the regular files directly inside `folder`. Deletion goes on past a
// failure; the first one is returned ("remove stale temp files: ...").
Result<void> RemoveStaleTemps(const std::string& folder, const std::vector<std::string>& names);

// Takes the group's and others' permissions off the file at `path` (0644
// becomes 0600). With `create`, a missing file is made empty with mode 0600
// from its first moment; without, a missing file is left missing. Errors
// read "<step> <path>: ...".
Result<void> MakePrivate(const std::string& path, bool create);

// MakePrivate for a whole folder: the folder and everything under it lose
// the group's and others' permissions (0755 becomes 0700, 0644 0600).
// Symbolic links are neither followed nor changed. It goes on past a
// failure and returns the first ("chmod <path>: ..."). Windows folders
// carry access lists, not mode bits: there it does nothing.
Result<void> MakeTreePrivate(const std::string& dir);

// The whole content of a file. A missing file's error Is(ErrNotExist).
Result<std::string> ReadFile(const std::string& path);

// Makes the entries of a folder (renames, new files) durable. A file system
// that cannot sync a folder is no failure.
Result<void> SyncFolder(const std::string& dir);

// Renames `from` to `to` only when `to` does not exist; an existing target
// fails with "rename <from>: File exists" and both files stay as they were.
Result<void> RenameNoReplace(const std::string& from, const std::string& to);

// A file being written. It has exactly permission `mode` from the moment it
// exists (umask does not apply). Closed by Close or, unsynced, when dropped.
class OutFile {
 public:
  // Creates `path`; with `exclusive` an existing file is a failure, without
  // it an existing file is truncated and given `mode`.
  static Result<OutFile> Create(const std::string& path, unsigned mode, bool exclusive);
  OutFile(OutFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  OutFile& operator=(OutFile&&) = delete;
  ~OutFile();

  Result<void> Write(std::string_view data);
  Result<void> Sync();
  Result<void> Close();
  const std::string& Path() const { return path_; }

 private:
  OutFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace tavro::fsx
