/*
 * Fills in an audit entry for a stock operation and records it on the caller's connection, so it
 * shares that transaction's fate.
 */
#include "stock/audit_entry.hpp"

#include "audit/audit.hpp"

namespace tavro::stock::detail {

Result<void> AuditTx(db::Conn& tx, std::string_view actor_id, std::string_view action,
                     std::string_view entity, std::string_view entity_id, const nlohmann::ordered_json& after,
                     Instant at) {
  // The entry holds only the address of `after`, which must stay alive until Record returns.
  return audit::Record(tx, audit::Entry{.user_id = actor_id,
                                        .action = action,
                                        .entity = entity,
                                        .entity_id = entity_id,
                                        .after = &after,
                                        .at = at});
}

}  // namespace tavro::stock::detail
