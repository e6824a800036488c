// A log file that rotates by size. Internal to logging.
//
// When a write would take the file past `max_bytes`, the file is renamed to
// "<stem>-<UTC time>.log" (e.g. tavro-2026-12-15T06-30-00.000.log) and a new
// one is started. A background task then gzips rotated files and deletes
// those beyond `max_backups` (newest kept) or older than `max_age`, judged
// by the time in their names.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace tavro::logging {

struct RotationPolicy {
  std::uint64_t max_bytes = 5 * 1024 * 1024;
  int max_backups = 5;
  std::chrono::hours max_age{30 * 24};
};

class RotatingFile {
 public:
  RotatingFile(std::string path, RotationPolicy policy, const Clock& clock);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends `data` whole (the caller passes whole lines). After Close, a
  // write fails and nothing is written.
  Result<void> Write(std::string_view data);
  // Closes the file and waits for pending compression and clean-up.
  Result<void> Close();

 private:
  Result<void> OpenLocked();
  Result<void> RotateLocked();
  void MillLoop();
  void MillOnce();

  const std::string path_;
  std::string dir_, stem_, ext_;
  const RotationPolicy policy_;
  const Clock& clock_;

  std::mutex mu_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool closed_ = false;

  std::mutex mill_mu_;
  std::condition_variable mill_cv_;
  bool mill_pending_ = false;
  bool mill_stop_ = false;
  std::thread mill_;
};

}  // namespace tavro::logging
