// The audit log: who changed what, to which record, when, and how the record
// looked before and after. Record writes one audit_log row inside the
// caller's transaction, so a change is never stored without its entry and
// the entry disappears with a rolled-back change. Rows are only ever added.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "apperr/apperr.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/conn.hpp"

namespace tavro::audit {

// 400 reason_required "Give a reason for the void.": every void is recorded
// with the reason it was given.
const apperr::Error& ErrVoidReasonRequired();
// 400 invalid_reason "A reason can't hold control characters."
const apperr::Error& ErrInvalidReason();

// A reason given for a change (a void, a reopening, an adjustment), trimmed.
// Fails with `required` when nothing is left, `too_long` past `max_chars`
// code points, and ErrInvalidReason when it holds a control character other
// than a space.
Result<std::string> CheckReason(std::string_view raw, std::size_t max_chars, const apperr::Error& required,
                                const apperr::Error& too_long);

struct Entry {
  std::string_view user_id = {};    // the acting user; "" for the system (stored NULL)
  std::string_view action = {};     // an area, a dot and a verb: "sale.void"
  std::string_view entity = {};     // the kind of record touched: "sale"
  std::string_view entity_id = {};  // "" when there is none (stored NULL)
  // No value is stored as NULL. A value that is present is stored as its
  // JSON text, even when that text is "null" or "{}".
  const nlohmann::ordered_json* before = nullptr;
  const nlohmann::ordered_json* after = nullptr;
  Instant at = {};
};

// One INSERT through `tx`. A value that cannot be written as JSON (text that
// is not UTF-8) fails before anything is written, the before value's failure
// reported first; a database failure comes back unchanged.
Result<void> Record(db::Conn& tx, const Entry& e);

// Record in two halves, for a caller that makes its entries before it takes
// the writer (the catalogue import): Prepare makes the row (its id, time
// and JSON texts) and fails as Record does; WriteTx is the one INSERT.
struct Prepared {
  std::string id, user_id, action, entity, entity_id, at;
  std::optional<std::string> before, after;
};
Result<Prepared> Prepare(const Entry& e);
Result<void> WriteTx(db::Conn& tx, const Prepared& p);
// Many prepared entries in few statements, in the order given.
Result<void> WriteAllTx(db::Conn& tx, std::span<const Prepared* const> entries);

}  // namespace tavro::audit
