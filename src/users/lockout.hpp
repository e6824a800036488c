// The wrong-PIN lockout: five counted tries in a row lock an account for a
// minute. Sign-in and approvals share one table, keyed by the id of the
// account whose PIN is typed. It lives in memory only; every start-up makes
// a new, empty one.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace tavro::users {

inline constexpr int kLockAfterTries = 5;
inline constexpr std::chrono::seconds kLockFor{60};

class Lockout {
 public:
  // Counts one try for the account, before its PIN is looked at, so
  // parallel guesses cannot slip past the limit. During a lock it counts
  // nothing and fails with 429 `locked_out` and the seconds left. Otherwise
  // it gives true when this try started a lock (the fifth of a series).
  Result<bool> Attempt(std::string_view user_id, Instant now);

  // Forgets the account: its count and any lock.
  void Reset(std::string_view user_id);

 private:
  struct State {
    int failures = 0;
    Instant until{};  // the end of the lock; the epoch when there is none
  };
  std::mutex mu_;  // held only for the look-up and update, never while hashing
  std::unordered_map<std::string, State> table_;
};

}  // namespace tavro::users
