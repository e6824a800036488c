// Staff accounts: create, list, look up, deactivate, reset a PIN.
#include <nlohmann/json.hpp>

#include "db/errors.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "text/text.hpp"
#include "users/audit_entry.hpp"
#include "users/errors.hpp"
#include "users/pin.hpp"
#include "users/service.hpp"

namespace tavro::users {

namespace {

constexpr std::size_t kNameMax = 40;
// readUser picks the columns by position, 0 to 4, so a change of order here must be made there
// too. pin_hash is left out, so reading a user never loads it.
constexpr std::string_view kColumns = "id, name, role, active, created_at";

struct NewUser {
  std::string name;  // trimmed
  Role role;
};

// The checks of a new account, in the order they are reported.
Result<NewUser> validateNewUser(std::string_view name, std::string_view role, std::string_view pin) {
  // The limit applies to the trimmed name, so surrounding blanks do not count towards the 40, and
  // a name of blanks alone is refused as empty.
  std::string trimmed = text::Trim(name);
  if (trimmed.empty() || text::Length(trimmed) > kNameMax || text::HasControl(trimmed))
    return Fail(ErrInvalidName());
  const auto r = ParseRole(role);
  if (!r) return Fail(ErrInvalidRole());
  TRY(ValidatePIN(pin));
  return NewUser{std::move(trimmed), *r};
}

// An unknown role or an unreadable time is an error, not a default. Since list stops at the first
// such row, one bad row fails the whole list.
Result<User> readUser(const db::Row& row) {
  User u;
  u.id = row.Text(0);
  u.name = row.Text(1);
  const std::string role = row.Text(2);
  const auto r = ParseRole(role);
  if (!r) return Fail("user " + u.id + ": unknown role \"" + role + "\"");
  u.role = *r;
  u.active = row.Bool(3);
  u.created_at = TRY(db::ParseTime(row.Text(4)));
  return u;
}

Result<std::vector<User>> list(db::Pool& pool, bool active_only) {
  // NOCASE sorts "anna" next to "Anna", and the id settles equal names so that the order stays the
  // same between calls.
  static const std::string all = std::string("SELECT ") + std::string(kColumns) +
                                 " FROM user ORDER BY active DESC, name COLLATE NOCASE, id";
  static const std::string active =
      std::string("SELECT ") + std::string(kColumns) +
      " FROM user WHERE active = 1 ORDER BY active DESC, name COLLATE NOCASE, id";
  auto rows = TRY(pool.Read([&](db::Conn& c) { return c.Query(active_only ? active : all); }));
  std::vector<User> out;
  out.reserve(rows.size());
  for (const db::Row& row : rows) out.push_back(TRY(readUser(row)));
  return out;
}

}  // namespace

// An invalid PIN is not an error here: the hash just stays empty. CreateUserTx checks the kept PIN
// again and reports it in its proper place, after name and role.
Result<PreparedPIN> PreparedPIN::Prepare(std::string_view pin) {
  PreparedPIN p;
  p.pin_ = std::string(pin);
  if (ValidatePIN(pin)) p.hash_ = TRY(HashPIN(pin));
  return p;
}

// Finds inactive accounts too; callers that need an active one must check the flag themselves.
Result<User> GetTx(db::Conn& c, std::string_view id) {
  static const std::string q = std::string("SELECT ") + std::string(kColumns) + " FROM user WHERE id = ?";
  auto row = TRY(c.QueryRow(q, {id}));
  if (!row) return Fail(ErrUserNotFound());
  return readUser(*row);
}

Result<bool> Service::HasUsers() {
  auto row = TRY(pool_.Read([](db::Conn& c) { return c.QueryRow("SELECT EXISTS(SELECT 1 FROM user)"); }));
  return row && row->Int(0) == 1;
}

// Checking first spares bad input the hashing and the transaction. The hash is made before the
// transaction opens, so no transaction waits on it. CreateUserTx repeats the checks because it can
// be called without this method.
Result<User> Service::CreateUser(std::string_view actor, std::string_view name, std::string_view role,
                                 std::string_view pin) {
  TRY(validateNewUser(name, role, pin));
  const PreparedPIN prepared = TRY(PreparedPIN::Prepare(pin));
  return db::WithTx(pool_, [&](db::Conn& tx) { return CreateUserTx(tx, actor, name, role, prepared); });
}

Result<User> Service::CreateUserTx(db::Conn& tx, std::string_view actor, std::string_view name,
                                   std::string_view role, const PreparedPIN& pin) {
  const NewUser nu = TRY(validateNewUser(name, role, pin.pin_));
  return InsertUserTx(tx, actor, nu.name, nu.role, pin.hash_);
}

// Checks neither name nor hash: callers pass a trimmed, validated name and a finished hash.
Result<User> Service::InsertUserTx(db::Conn& tx, std::string_view actor, std::string_view name, Role role,
                                   std::string_view hash) {
  const Instant now = clock_.Now();
  // floor drops anything finer than a microsecond: 12.3456789 s becomes 12.345678 s.
  User u{id::New(), std::string(name), role, true, std::chrono::floor<std::chrono::microseconds>(now)};
  const std::string created_at = db::FormatTime(now);
  auto inserted = tx.Exec(
      "INSERT INTO user (id, name, role, pin_hash, active, created_at, created_by) "
      "VALUES (?, ?, ?, ?, 1, ?, ?)",
      {u.id, u.name, RoleText(role), hash, created_at, db::NullString(actor)});
  if (!inserted) {
    // The partial unique index decides, not a read before the insert: only
    // it sees a name another writer is committing right now.
    if (db::IsUniqueViolation(inserted.error())) return Fail(ErrNameTaken());
    return Fail(Wrap(inserted.error(), "insert user"));
  }
  nlohmann::ordered_json after;
  after["name"] = u.name;
  after["role"] = std::string(RoleText(role));
  // The audit entry shares the insert's transaction and time, and a failure to write it fails the
  // whole call.
  TRY(AuditTx(tx, actor, "user.create", u.id, &after, now));
  return u;
}

Result<std::vector<User>> Service::ListActive() { return list(pool_, true); }
Result<std::vector<User>> Service::ListAll() { return list(pool_, false); }

Result<User> Service::Get(std::string_view id) {
  return pool_.Read([&](db::Conn& c) { return GetTx(c, id); });
}

// The row is kept and only marked inactive. A second call succeeds without writing another audit
// entry.
Result<void> Service::Deactivate(std::string_view actor, std::string_view target_id) {
  return db::WithTx(pool_, [&](db::Conn& tx) -> Result<void> {
    const User target = TRY(GetTx(tx, target_id));
    if (!target.active) return {};
    if (target.role == Role::Owner) {
      // The target is still active and so counts itself: 1 means it is the last owner, while with
      // 2 one remains. Counting inside the transaction keeps the check together with the update.
      auto row = TRY(tx.QueryRow("SELECT count(*) FROM user WHERE role = 'owner' AND active = 1"));
      if (!row || row->Int(0) <= 1) return Fail(ErrLastOwner());
    }
    TRY(tx.Exec("UPDATE user SET active = 0 WHERE id = ?", {target.id}));
    // Removes the account's open sessions along with its active flag.
    TRY(tx.Exec("DELETE FROM session WHERE user_id = ?", {target.id}));
    return AuditTx(tx, actor, "user.deactivate", target.id, nullptr, clock_.Now());
  });
}

Result<void> Service::ResetPIN(std::string_view actor, std::string_view target_id, std::string_view pin) {
  TRY(ValidatePIN(pin));
  const std::string hash = TRY(HashPIN(pin));
  TRY(db::WithTx(pool_, [&](db::Conn& tx) -> Result<void> {
    const auto changed =
        TRY(tx.Exec("UPDATE user SET pin_hash = ? WHERE id = ? AND active = 1", {hash, target_id}));
    // No changed row means an unknown id or an inactive account; both are reported as not found.
    if (changed == 0) return Fail(ErrUserNotFound());
    TRY(tx.Exec("DELETE FROM session WHERE user_id = ?", {target_id}));
    return AuditTx(tx, actor, "user.reset_pin", target_id, nullptr, clock_.Now());
  }));
  // Reached only once the transaction has succeeded, so a failed reset leaves the lockout as it
  // was.
  lockout_.Reset(target_id);
  return {};
}

}  // namespace tavro::users
