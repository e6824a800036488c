// The instance lock: one server per data folder.
//
// Holding the exclusive lock on <data_dir>/tavro.lock means owning the data
// folder. The file is created when missing and never deleted. The lock is
// refused to every other holder, a second Acquire in the same process
// included, and the process's end frees it.
#pragma once

#include <string>
#include <utility>

#include "base/error.hpp"

namespace tavro::instance {

inline constexpr Sentinel ErrAlreadyRunning{"tavro is already running for this data folder"};

class Lock {
 public:
  Lock(Lock&& other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) { other.fd_ = -1; }
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  // Frees the lock if it is still held.
  ~Lock();

  // Unlocks and closes the file; the unlock's error is returned. Releasing
  // twice does nothing.
  Result<void> Release();

 private:
  friend Result<Lock> AcquireFile(const std::string& data_dir, const std::string& file_name);
  Lock(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  int fd_ = -1;
  std::string name_;
};

// Takes the lock without waiting. Held elsewhere: ErrAlreadyRunning. Any
// other failure: "lock data folder: ...".
Result<Lock> Acquire(const std::string& data_dir);

// The same for another lock file of the data folder (the launcher's
// launcher.lock), with the same rules.
Result<Lock> AcquireFile(const std::string& data_dir, const std::string& file_name);

}  // namespace tavro::instance
