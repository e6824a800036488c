/*
 * Turns a change into an audit_log row in two steps. Prepare does the work that needs no database,
 * writing the values as JSON text and fixing the id and time. WriteTx and WriteAllTx then only
 * bind the finished texts inside the caller's transaction. Record runs both steps for one entry.
 */
#include "audit/audit.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "db/rows.hpp"
#include "db/time.hpp"
#include "id/id.hpp"
#include "text/text.hpp"

namespace tavro::audit {

TAVRO_FIXED_ERROR(ErrVoidReasonRequired, apperr::Invalid, "reason_required", "Give a reason for the void.")
TAVRO_FIXED_ERROR(ErrInvalidReason, apperr::Invalid, "invalid_reason",
                  "A reason can't hold control characters.")

Result<std::string> CheckReason(std::string_view raw, std::size_t max_chars, const apperr::Error& required,
                                const apperr::Error& too_long) {
  std::string reason = text::Trim(raw);
  if (reason.empty()) return Fail(required);
  // The length is tested first, so a reason that is both too long and holds a control character
  // fails with `too_long`.
  if (text::Length(reason) > max_chars) return Fail(too_long);
  if (text::HasControlBesidesSpace(reason)) return Fail(ErrInvalidReason());
  return reason;
}

namespace {

// A null pointer gives no text, while a pointer to a JSON null gives the text "null".
Result<std::optional<std::string>> encode(const nlohmann::ordered_json* value) {
  if (value == nullptr) return std::optional<std::string>();
  try {
    return value->dump();  // strict: invalid UTF-8 throws instead of being replaced
  } catch (const nlohmann::ordered_json::exception& e) {
    return Fail(e.what());
  }
}

db::Arg textOrNull(const std::optional<std::string>& s) { return s ? db::Arg(*s) : db::Arg(nullptr); }

}  // namespace

Result<Prepared> Prepare(const Entry& e) {
  Prepared p;
  // Encoded ahead of the after value, so when both are bad this failure is the one returned.
  p.before = TRY(encode(e.before));
  p.after = TRY(encode(e.after));
  p.id = id::New();
  p.user_id = e.user_id;
  p.action = e.action;
  p.entity = e.entity;
  p.entity_id = e.entity_id;
  p.at = db::FormatTime(e.at);
  return p;
}

Result<void> WriteTx(db::Conn& tx, const Prepared& p) {
  TRY(tx.Exec(
      "INSERT INTO audit_log (id, user_id, action, entity, entity_id, before_json, after_json, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {p.id, db::NullString(p.user_id), p.action, p.entity, db::NullString(p.entity_id), textOrNull(p.before),
       textOrNull(p.after), p.at}));
  return {};
}

Result<void> WriteAllTx(db::Conn& tx, std::span<const Prepared* const> entries) {
  std::vector<db::Arg> args;
  // Eight values per row, in column order, so three entries bind 24. The count must match the
  // placeholders below.
  args.reserve(entries.size() * 8);
  for (const Prepared* p : entries) {
    args.insert(args.end(),
                {p->id, db::NullString(p->user_id), p->action, p->entity, db::NullString(p->entity_id),
                 textOrNull(p->before), textOrNull(p->after), p->at});
  }
  return db::InsertRows(
      tx,
      "INSERT INTO audit_log (id, user_id, action, entity, entity_id, before_json, after_json, "
      "created_at) VALUES ",
      "(?, ?, ?, ?, ?, ?, ?, ?)", args);
}

Result<void> Record(db::Conn& tx, const Entry& e) { return WriteTx(tx, TRY(Prepare(e))); }

}  // namespace tavro::audit
