#include "users/lockout.hpp"

#include "users/errors.hpp"

namespace tavro::users {

Result<bool> Lockout::Attempt(std::string_view user_id, std::string_view client, Instant now) {
  std::lock_guard lock(mu_);
  if (table_.size() >= kMostEntries) {
    // Counts without a lock are the first to go, so a crowd of addresses
    // cannot grow the table without end.
    std::erase_if(table_, [&](const auto& entry) { return !(now < entry.second.until); });
  }
  State& s = table_[std::pair<std::string, std::string>(user_id, client)];
  if (s.until != Instant{}) {
    if (now < s.until) return Fail(LockedOut(s.until - now));
    s = State{};
  }
  if (++s.failures < kLockAfterTries) return false;
  s.failures = 0;
  s.until = now + kLockFor;
  return true;
}

void Lockout::Reset(std::string_view user_id, std::string_view client) {
  std::lock_guard lock(mu_);
  const std::pair<std::string, std::string> key(user_id, client);
  table_.erase(key);
}

void Lockout::Reset(std::string_view user_id) {
  std::lock_guard lock(mu_);
  auto it = table_.lower_bound(std::pair<std::string, std::string>(user_id, ""));
  while (it != table_.end() && it->first.first == user_id) it = table_.erase(it);
}

}  // namespace tavro::users
