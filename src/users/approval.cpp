// Granting and consuming approvals.
#include "users/approval.hpp"

#include "base/instant.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "httpx/encode.hpp"
#include "text/text.hpp"
#include "users/audit_entry.hpp"
#include "users/errors.hpp"
#include "users/service.hpp"
#include "users/token.hpp"

namespace tavro::users {

namespace {
// Counted in characters, not bytes: 64 times "é" fits although it is 128 bytes.
constexpr std::size_t kScopeMax = 64;

// The same rule is written in SQL in the INSERT of Approve and the UPDATE of ConsumeApprovalTx; a
// change here must be made there too.
bool canApprove(const User& u) { return u.active && (u.role == Role::Owner || u.role == Role::Manager); }
}  // namespace

TAVRO_JSON_REPLY(Approval)

Result<Approval> Service::Approve(std::string_view requester_id, std::string_view approver_id,
                                  std::string_view pin, std::string_view purpose, std::string_view scope,
                                  std::string_view client) {
  // Purpose and scope are checked before any lookup, so a malformed request never reaches the PIN
  // check.
  if (purpose != kPurposeCreditOverLimit) return Fail(ErrInvalidPurpose());
  const std::size_t len = text::Length(scope);
  if (len < 1 || len > kScopeMax || text::HasControl(scope)) return Fail(ErrInvalidScope());
  auto approver = Get(approver_id);
  if (!approver) {
    // An unknown approver answers like a wrong PIN, so the route tells
    // nobody which ids exist.
    if (IsErr(approver.error(), ErrUserNotFound())) return Fail(ErrWrongPIN());
    return Fail(approver.error());
  }
  if (!canApprove(*approver)) return Fail(ErrApproverNotAllowed());
  // Runs before the transaction opens, so the account may change in between. The hash it gives
  // lets the INSERT notice that.
  const std::string hash = TRY(CheckPIN(approver_id, pin, client));

  // The plain token exists only in this reply; the row gets its hash.
  Approval out{NewToken(), {}, approver->name};
  const Instant now = clock_.Now();
  const Instant expires = now + kApprovalLifetime;
  out.expires_at = std::chrono::floor<std::chrono::microseconds>(expires);
  TRY(db::WithTx(pool_, [&](db::Conn& tx) -> Result<void> {
    // Only while the approver still is what was checked: active, an owner
    // or manager, with the PIN hash just verified.
    auto inserted =
        TRY_WRAP(tx.Exec("INSERT INTO approval (token_hash, approver_id, purpose, scope, requested_by, "
                         "expires_at, used_at, "
                         "created_at) SELECT ?, id, ?, ?, ?, ?, NULL, ? FROM user "
                         "WHERE id = ? AND active = 1 AND pin_hash = ? AND role IN ('owner', 'manager')",
                         {HashToken(out.token), purpose, scope, db::NullString(requester_id),
                          db::FormatTime(expires), db::FormatTime(now), approver_id, hash}),
                 "insert approval");
    // No row means the approver was deactivated, lost the role or got a new PIN since the check.
    // Failing here also ends the transaction before the audit entry is written.
    if (inserted == 0) return Fail(ErrWrongPIN());
    nlohmann::ordered_json after;
    after["purpose"] = std::string(purpose);
    after["scope"] = std::string(scope);
    after["requested_by"] = std::string(requester_id);
    // The approver is both the acting user and the account concerned; the requester appears only
    // in the JSON.
    return AuditTx(tx, approver_id, "auth.approval", approver_id, &after, now);
  }));
  return out;
}

Result<std::string> ConsumeApprovalTx(db::Conn& tx, std::string_view token, std::string_view purpose,
                                      std::string_view scope, std::string_view requester_id, Instant now) {
  // An approval granted without a requester can therefore never be used.
  if (token.empty() || requester_id.empty()) return Fail(ErrApprovalInvalid());
  const std::string hash = HashToken(token);
  // One text serves as both the time of use and the expiry limit, so FormatTime's output must sort
  // in time order. The comparison is strict: an approval expiring at 12:02:00 is already refused
  // at 12:02:00.
  const std::string at = db::FormatTime(now);
  // One conditional update: of two actions presenting the same token, the
  // database lets exactly one change the row.
  auto changed = TRY_WRAP(
      tx.Exec("UPDATE approval SET used_at = ? WHERE token_hash = ? AND used_at IS NULL AND expires_at > ? "
              "AND purpose = ? AND scope = ? AND requested_by = ? AND approver_id IN "
              "(SELECT id FROM user WHERE active = 1 AND role IN ('owner', 'manager'))",
              {at, hash, at, purpose, scope, requester_id}),
      "consume approval");
  // Used, expired and mismatched tokens all answer alike. A mismatch changes no row, so the
  // rightful requester can still use the token.
  if (changed == 0) return Fail(ErrApprovalInvalid());
  // The UPDATE gives only a count, so the approver is read back by the same hash within the same
  // transaction.
  auto row = TRY(tx.QueryRow("SELECT approver_id FROM approval WHERE token_hash = ?", {hash}));
  if (!row) return Fail(ErrApprovalInvalid());
  return row->Text(0);
}

}  // namespace tavro::users
