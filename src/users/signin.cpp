// Sign-in, sessions and the checked PIN entry.
#include <nlohmann/json.hpp>

#include "db/time.hpp"
#include "db/tx.hpp"
#include "logging/logging.hpp"
#include "text/text.hpp"
#include "users/audit_entry.hpp"
#include "users/errors.hpp"
#include "users/pin.hpp"
#include "users/service.hpp"
#include "users/token.hpp"

namespace tavro::users {

Result<std::string> Service::CheckPIN(std::string_view user_id, std::string_view pin,
                                      std::string_view client) {
  const Instant now = clock_.Now();
  auto row = TRY(pool_.Read([&](db::Conn& c) {
    return c.QueryRow("SELECT pin_hash FROM user WHERE id = ? AND active = 1", {user_id});
  }));
  // Unknown and inactive accounts are never counted: nobody can lock out
  // an id that signs nobody in, and the table only ever holds real accounts.
  if (!row) return Fail(ErrWrongPIN());
  std::string hash = row->Text(0);

  // Counted before the PIN is looked at, so parallel guesses all count.
  const bool locked_now = TRY(lockout_.Attempt(user_id, client, now));
  if (TRY(VerifyPIN(hash, pin))) {
    lockout_.Reset(user_id, client);  // also lifts a lock this very try started
    return hash;
  }
  if (locked_now) {
    // Straight on a connection, outside any transaction: the lock is in
    // memory already, and a failed write must not turn into a sign-in error.
    auto written =
        pool_.Read([&](db::Conn& c) { return AuditTx(c, user_id, "auth.lockout", user_id, nullptr, now); });
    if (!written) logging::Error("audit lockout failed", {{"err", written.error()}, {"user_id", user_id}});
  }
  return Fail(ErrWrongPIN());
}

Result<Service::SignedIn> Service::Login(std::string_view user_id, std::string_view pin,
                                         std::string_view device, std::string_view client) {
  const Instant now = clock_.Now();
  const std::string hash = TRY(CheckPIN(user_id, pin, client));
  std::string token = NewToken();
  // The User-Agent is outside input: it reaches the database and the audit
  // entry's JSON, so it is made valid UTF-8 before it is cut.
  const std::string label = text::Truncate(text::ToValidUTF8(device), kDeviceLabelMax);
  const std::string at = db::FormatTime(now);
  TRY(db::WithTx(pool_, [&](db::Conn& tx) -> Result<void> {
    // Only while the account is still active with the very hash just
    // checked: a deactivation or PIN reset since then refuses the sign-in.
    const auto inserted =
        TRY(tx.Exec("INSERT INTO session (token_hash, user_id, device_label, created_at, last_seen_at) "
                    "SELECT ?, id, ?, ?, ? FROM user WHERE id = ? AND active = 1 AND pin_hash = ?",
                    {HashToken(token), label, at, at, user_id, hash}));
    if (inserted == 0) return Fail(ErrWrongPIN());
    nlohmann::ordered_json after;
    after["device"] = label;
    return AuditTx(tx, user_id, "auth.login", user_id, &after, now);
  }));
  User user = TRY(Get(user_id));
  return SignedIn{std::move(token), std::move(user)};
}

Result<User> Service::Authenticate(std::string_view token) {
  if (token.empty()) return Fail(ErrNoSession());
  const std::string hash = HashToken(token);
  auto row = TRY(pool_.ReadWarm([&](db::Conn& c) {
    return c.QueryRow(
        "SELECT u.id, u.name, u.role, u.active, u.created_at, s.last_seen_at "
        "FROM session s JOIN user u ON u.id = s.user_id WHERE s.token_hash = ? AND u.active = 1",
        {hash});
  }));
  if (!row) return Fail(ErrNoSession());
  const auto role = ParseRole(row->Text(2));
  if (!role) return Fail("user " + row->Text(0) + ": unknown role \"" + row->Text(2) + "\"");
  const Instant created_at = TRY(db::ParseTime(row->Text(4)));
  User user{row->Text(0), row->Text(1), *role, row->Bool(3), created_at};
  const Instant last_seen = TRY(db::ParseTime(row->Text(5)));

  const Instant now = clock_.Now();
  const auto idle = now - last_seen;
  if (idle > kSessionIdleLimit) {
    // The answer is no_session whether or not the row goes now; a row left
    // behind is refused the same way next time.
    (void)pool_.Read([&](db::Conn& c) { return c.Exec("DELETE FROM session WHERE token_hash = ?", {hash}); });
    return Fail(ErrNoSession());
  }
  if (idle > kSessionRefreshAfter) MarkSeen(hash, now);
  return user;
}

// A screen sends several requests at once, and under load many of them find
// the mark due together: one writes it, in its turn among the writers, and
// the others go on without it. The mark is bookkeeping: a write that fails
// (the database busy past its wait) leaves the request answered and the
// mark to a later one, which comes within the minute of a screen in use.
void Service::MarkSeen(const std::string& hash, Instant now) {
  {
    std::lock_guard lock(marking_mu_);
    if (!marking_.insert(hash).second) return;
  }
  const std::string at = db::FormatTime(now);
  Result<void> marked = [&]() -> Result<void> {
    auto turn = TRY(pool_.AwaitWriteTurn());
    TRY(pool_.Read([&](db::Conn& c) {
      return c.Exec("UPDATE session SET last_seen_at = ? WHERE token_hash = ?", {at, hash});
    }));
    return {};
  }();
  if (!marked) logging::Warn("session: last seen not marked", {{"err", marked.error()}});
  std::lock_guard lock(marking_mu_);
  marking_.erase(hash);
}

Result<void> Service::Logout(std::string_view token) {
  const std::string hash = HashToken(token);
  TRY(pool_.Read([&](db::Conn& c) { return c.Exec("DELETE FROM session WHERE token_hash = ?", {hash}); }));
  return {};
}

}  // namespace tavro::users
