#include "instance/lock.hpp"

namespace tavro::instance {

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    (void)Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Lock::~Lock() { (void)Release(); }

}  // namespace tavro::instance
