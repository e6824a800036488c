#include "instance/lock.hpp"

namespace tavro::instance {

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    // The lock's file is closed whatever the unlock says, and the lock goes with it.
    (void)Release();
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    other.fd_ = -1;
  }
  return *this;
}

// The lock's file is closed whatever the unlock says, and the lock goes with it.
Lock::~Lock() { (void)Release(); }

Result<Lock> Acquire(const std::string& data_dir) { return AcquireFile(data_dir, "tavro.lock"); }

}  // namespace tavro::instance
