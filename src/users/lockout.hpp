// The wrong-PIN lockout: five counted tries in a row from one client
// address lock that address out of the account for a minute; the account
// stays open to every other address. Sign-in and approvals share one
// table, keyed by the id of the account whose PIN is typed and the address
// it came from. It lives in memory only; every start-up makes a new, empty
// one.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace tavro::users {

inline constexpr int kLockAfterTries = 5;
inline constexpr std::chrono::seconds kLockFor{60};

class Lockout {
 public:
  // Counts one try for the account from `client`, before its PIN is looked
  // at, so parallel guesses cannot slip past the limit. During a lock it
  // counts nothing and fails with 429 `locked_out` and the seconds left.
  // Otherwise it gives true when this try started a lock (the fifth of a
  // series).
  Result<bool> Attempt(std::string_view user_id, std::string_view client, Instant now);

  // Forgets the account's count and lock for `client` (its right PIN).
  void Reset(std::string_view user_id, std::string_view client);
  // Forgets the account's counts and locks for every address.
  void Reset(std::string_view user_id);

 private:
  struct State {
    int failures = 0;
    Instant until{};  // the end of the lock; the epoch when there is none
  };
  // Past this many entries, those with no lock running are dropped.
  static constexpr std::size_t kMostEntries = 4096;
  std::mutex mu_;  // held only for the look-up and update, never while hashing
  std::map<std::pair<std::string, std::string>, State, std::less<>> table_;  // by account, then address
};

}  // namespace tavro::users
