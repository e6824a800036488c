// The database file's pages as one committed state, for a copy made by
// reading them: no other copy of the file is written on the way.
//
// Under the write lock, held only for a moment, a passive checkpoint puts
// every commit into the file itself and a reader of its own begins. While
// that reader holds its snapshot the engine copies nothing from its log into
// the file (writers go on, into the log), so the file's pages stay the state
// the reader sees until the image is closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"

struct sqlite3;

namespace tavro::db {

class Pool;

class FileImage {
 public:
  // The image of `pool`'s database, or none when the moment cannot be had
  // now: the write turn is not given within `turn_wait`, another checkpoint
  // runs, or a reader of an older state still needs frames of the log.
  // `at_moment` runs while the write lock is held, when no commit can come.
  static Result<std::optional<FileImage>> Freeze(Pool& pool, std::chrono::milliseconds turn_wait,
                                                 const std::function<void()>& at_moment);
  FileImage(FileImage&& other) noexcept;
  FileImage& operator=(FileImage&&) = delete;
  FileImage(const FileImage&) = delete;
  ~FileImage();

  // The image's size in bytes: its pages.
  std::int64_t Size() const { return size_; }
  // The next bytes of the image, up to `n`; 0 at its end. The image reads
  // as a database file of its own, in the rollback-journal form that VACUUM
  // INTO writes, not in write-ahead-log mode.
  Result<std::size_t> Read(char* buf, std::size_t n);

 private:
  FileImage(sqlite3* reader, std::int64_t size) : reader_(reader), size_(size) {}
  sqlite3* reader_;
  std::int64_t size_;
  std::int64_t at_ = 0;
};

}  // namespace tavro::db
