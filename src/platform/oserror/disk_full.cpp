/*
 * Counts disk-full failures for the whole process: DiskFull raises a counter under a mutex and
 * wakes the waiters, and WaitDiskFull sleeps until that counter differs from the number its caller
 * saw last.
 */
#include <condition_variable>
#include <mutex>

#include "platform/oserror/oserror.hpp"

namespace tavro::platform {
namespace {

struct Count {
  std::mutex mu;
  std::condition_variable_any cv;
  std::uint64_t n = 0;
};

Count& count() {
  static Count c;
  return c;
}

}  // namespace

TAVRO_FIXED_ERROR(ErrDiskFull, apperr::StorageFull, "disk_full",
                  "The computer's disk is full, so nothing was saved. Free some space on it, then try again.")

Error DiskFull(std::string text) {
  {
    std::lock_guard lock(count().mu);
    ++count().n;
  }
  count().cv.notify_all();
  return Error::WithCauses(std::move(text), {ErrDiskFull()});
}

bool IsDiskFull(const Error& err) {
  const apperr::Error* app = err.App();
  return app != nullptr && app->kind == ErrDiskFull().kind && app->code == ErrDiskFull().code;
}

std::uint64_t DiskFullCount() {
  std::lock_guard lock(count().mu);
  return count().n;
}

std::uint64_t WaitDiskFull(std::stop_token stop, std::uint64_t seen, std::chrono::milliseconds limit) {
  Count& c = count();
  std::unique_lock lock(c.mu);
  // Comparing with `seen` under the lock catches a failure that came before the wait: with seen 3
  // and n already 4, it returns 4 at once.
  c.cv.wait_for(lock, stop, limit, [&] { return c.n != seen; });
  return c.n;
}

}  // namespace tavro::platform
