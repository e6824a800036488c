// Stand-in until the audit package lands: the same row audit::Record writes.
#include <nlohmann/json.hpp>

#include "catalogue/store.hpp"
#include "db/time.hpp"
#include "id/id.hpp"

namespace tavro::catalogue::detail {

// Runs on the caller's transaction, so the row stands or falls with the change it records. A null
// before or after leaves its optional empty instead of holding the JSON text "null". The time
// comes from the caller, so it can match the change's own.
Result<void> Audit(db::Conn& tx, std::string_view actor, std::string_view action, std::string_view entity,
                   std::string_view entity_id, const nlohmann::ordered_json* before,
                   const nlohmann::ordered_json* after, Instant at) {
  std::optional<std::string> b, a;
  if (before) b = before->dump();
  if (after) a = after->dump();
  TRY(tx.Exec(
      "INSERT INTO audit_log (id, user_id, action, entity, entity_id, before_json, after_json, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {id::New(), db::NullString(actor), action, entity, db::NullString(entity_id), b, a,
       db::FormatTime(at)}));
  return {};
}

}  // namespace tavro::catalogue::detail
