#include "users/lockout.hpp"

#include "users/errors.hpp"

namespace tavro::users {

Result<bool> Lockout::Attempt(std::string_view user_id, Instant now) {
  std::lock_guard lock(mu_);
  State& s = table_[std::string(user_id)];
  if (s.until != Instant{}) {
    if (now < s.until) return std::unexpected(LockedOut(s.until - now));
    s = State{};
  }
  if (++s.failures < kLockAfterTries) return false;
  s.failures = 0;
  s.until = now + kLockFor;
  return true;
}

void Lockout::Reset(std::string_view user_id) {
  std::lock_guard lock(mu_);
  table_.erase(std::string(user_id));
}

}  // namespace tavro::users
