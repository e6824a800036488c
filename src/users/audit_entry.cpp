/*
 * Fills in the fixed parts of an account's audit entry and records it on the caller's connection,
 * so that inside a transaction it is kept or undone with the change.
 */
#include "users/audit_entry.hpp"

#include "audit/audit.hpp"

namespace tavro::users {

Result<void> AuditTx(db::Conn& c, std::string_view user_id, std::string_view action,
                     std::string_view account_id, const nlohmann::ordered_json* after, Instant at) {
  return audit::Record(c, {.user_id = user_id,
                           .action = action,
                           .entity = "user",
                           .entity_id = account_id,
                           .before = nullptr,
                           .after = after,
                           .at = at});
}

}  // namespace tavro::users
