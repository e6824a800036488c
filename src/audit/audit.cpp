#include "audit/audit.hpp"

#include <nlohmann/json.hpp>

#include "db/time.hpp"
#include "id/id.hpp"

namespace tavro::audit {
namespace {

Result<db::Arg> encode(const nlohmann::ordered_json* value, std::string& out) {
  if (value == nullptr) return db::Arg(nullptr);
  try {
    out = value->dump();  // strict: invalid UTF-8 throws instead of being replaced
  } catch (const nlohmann::ordered_json::exception& e) {
    return Fail(e.what());
  }
  return db::Arg(out);
}

}  // namespace

Result<void> Record(db::Conn& tx, const Entry& e) {
  std::string before_text, after_text;
  const db::Arg before = TRY(encode(e.before, before_text));
  const db::Arg after = TRY(encode(e.after, after_text));
  const std::string id = id::New();
  const std::string at = db::FormatTime(e.at);
  TRY(tx.Exec(
      "INSERT INTO audit_log (id, user_id, action, entity, entity_id, before_json, after_json, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {id, db::NullString(e.user_id), e.action, e.entity, db::NullString(e.entity_id), before, after, at}));
  return {};
}

}  // namespace tavro::audit
