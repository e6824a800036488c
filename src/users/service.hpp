// The staff service: accounts, sign-in, sessions and approvals.
//
// Built once per start-up pass on the database and a clock; its wrong-PIN
// lockout table starts empty each time, so a restart forgets every count.
// Every operation is safe to call from many requests at once: the database's
// transactions order the writes, and Argon2 (19 MiB, two passes) always runs
// before a write transaction begins, never while holding the write lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/conn.hpp"
#include "db/pool.hpp"
#include "httpx/http.hpp"
#include "users/approval.hpp"
#include "users/lockout.hpp"
#include "users/user.hpp"

namespace tavro::users {

inline constexpr std::chrono::hours kSessionIdleLimit{12};
inline constexpr std::chrono::seconds kSessionRefreshAfter{60};
inline constexpr std::size_t kDeviceLabelMax = 120;

// A new account's PIN, hashed ahead of the transaction that will store it.
// A PIN that fails ValidatePIN is kept unhashed, so that creating the
// account still reports its checks in order (name, role, then PIN).
class PreparedPIN {
 public:
  static Result<PreparedPIN> Prepare(std::string_view pin);

 private:
  friend class Service;
  std::string pin_;
  std::string hash_;  // empty for an invalid PIN
};

class Service {
 public:
  Service(db::Pool& pool, const Clock& clock) : pool_(pool), clock_(clock) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // --- Accounts. `actor` is the signed-in user asking for the change; it
  // is recorded as creator and in the audit entry ("" for none).

  // True when any account exists, active or not.
  Result<bool> HasUsers();

  // Validates (400 `invalid_name`, `invalid_role`, `invalid_pin`, in that
  // order), hashes, then inserts with its `user.create` audit entry. An
  // active account with the same name in any letter case is 409
  // `name_taken`, decided by the unique index, so two simultaneous creations
  // of one name end with exactly one account.
  Result<User> CreateUser(std::string_view actor, std::string_view name, std::string_view role,
                          std::string_view pin);
  // The same inside the caller's transaction, with the PIN hashed before it
  // began.
  Result<User> CreateUserTx(db::Conn& tx, std::string_view actor, std::string_view name,
                            std::string_view role, const PreparedPIN& pin);

  // Active accounts first, then by name ignoring case; never null.
  Result<std::vector<User>> ListActive();
  Result<std::vector<User>> ListAll();
  // 404 `user_not_found` when there is no such account.
  Result<User> Get(std::string_view id);

  // Signs every device of the account out. Already inactive: success, no
  // change. The last active owner: 409 `last_owner`.
  Result<void> Deactivate(std::string_view actor, std::string_view target_id);
  // Signs every device of the account out and lifts its lockout, so the new
  // PIN works at once. An unknown or inactive account: 404 `user_not_found`.
  Result<void> ResetPIN(std::string_view actor, std::string_view target_id, std::string_view pin);

  // --- Sign-in and sessions.

  struct SignedIn {
    std::string token;  // for the cookie; only its hash is stored
    User user;
  };
  // 401 `wrong_pin` for an unknown or inactive account or a wrong PIN, 429
  // `locked_out` during a lock of the account for `client` (the address
  // the request came from). `device` (the User-Agent) is kept cut to 120
  // code points.
  Result<SignedIn> Login(std::string_view user_id, std::string_view pin, std::string_view device,
                         std::string_view client = {});

  // The account of a live session, else 401 `no_session`. A session idle
  // for more than 12 hours is ended; one idle for more than a minute is
  // marked seen, so a busy screen writes at most once a minute.
  Result<User> Authenticate(std::string_view token);

  // Ends the session; an unknown token ends nothing and succeeds.
  Result<void> Logout(std::string_view token);

  // The signed-in guard: turns the session cookie into the request's user
  // (see FromContext), or answers 401 `no_session`.
  httpx::Middleware RequireAuth();

  // --- Approvals (see approval.hpp). Checks, first failure decides: the
  // purpose (400 `invalid_purpose`), the scope of 1 to 64 code points (400
  // `invalid_scope`), the approver (unknown: 401 `wrong_pin`; not an active
  // owner or manager: 403 `approver_not_allowed`), then the approver's PIN,
  // counted against the approver from `client` in the shared lockout.
  Result<Approval> Approve(std::string_view requester_id, std::string_view approver_id, std::string_view pin,
                           std::string_view purpose, std::string_view scope, std::string_view client = {});

 private:
  // The checked PIN entry of sign-in and approvals, counted for the
  // account from `client`: gives the stored hash the PIN matched.
  Result<std::string> CheckPIN(std::string_view user_id, std::string_view pin, std::string_view client);
  Result<User> InsertUserTx(db::Conn& tx, std::string_view actor, std::string_view name, Role role,
                            std::string_view hash);
  // Moves a session's last-seen time on to `now`; see Authenticate.
  void MarkSeen(const std::string& hash, Instant now);

  db::Pool& pool_;
  const Clock& clock_;
  Lockout lockout_;
  // The sessions (by token hash) whose mark is being written.
  std::mutex marking_mu_;
  std::unordered_set<std::string> marking_;
};

// One account by id, through any connection (404 `user_not_found`).
Result<User> GetTx(db::Conn& c, std::string_view id);

}  // namespace tavro::users
