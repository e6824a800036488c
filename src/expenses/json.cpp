/*
 * Defines the JSON form of expenses and drawings and reads stored replies back into records. A
 * stored body is decoded into one struct wide enough for either kind, fromStored builds the part
 * both share, and the expense reader then adds the category. The readers serve the replay of a
 * create.
 */
#include <nlohmann/json.hpp>

#include "base/instant.hpp"
#include "expenses/expenses.hpp"
#include "expenses/internal.hpp"
#include "httpx/decode.hpp"
#include "httpx/encode.hpp"

namespace tavro::expenses {
namespace {

using nlohmann::ordered_json;

// A stored reply as it was written by ToJSON, either kind.
struct StoredRecord {
  // Fields the other kind lacks stay empty: a drawing's reply has no category and no expense_date.
  std::string id, category_id, category_name, method, momo_ref, note, expense_date, drawing_date;
  std::int64_t amount_pesewas = 0;
  bool voided = false;
  std::string void_reason, void_business_date, created_at, created_by_name;
  TAVRO_JSON_FIELDS(id, category_id, category_name, method, momo_ref, note, expense_date, drawing_date,
                    amount_pesewas, voided, void_reason, void_business_date, created_at, created_by_name);
};

// The date is passed in because each kind keeps it under its own key. An empty id or an unreadable
// created_at fails the whole read.
Result<MoneyOut> fromStored(const StoredRecord& s, const std::string& date, std::string_view what) {
  const auto at = ParseJSONInstant(s.created_at);
  if (s.id.empty() || !at) return Fail("stored " + std::string(what) + ": not a record");
  return MoneyOut{s.id,
                  s.method,
                  s.momo_ref,
                  s.note,
                  date,
                  s.amount_pesewas,
                  s.voided,
                  s.void_reason,
                  s.void_business_date,
                  *at,
                  s.created_by_name};
}

}  // namespace

TAVRO_JSON_REPLY(Expense)
TAVRO_JSON_REPLY(Drawing)

namespace detail {

Result<Expense> ExpenseFromJSON(std::string_view json) {
  auto s = httpx::DecodeBytes<StoredRecord>(json);
  if (!s) return Fail("stored expense: not a record");
  // The braces fill the MoneyOut base; the category fields are the expense's own and follow
  // separately.
  Expense e{TRY(fromStored(*s, s->expense_date, "expense"))};
  e.category_id = s->category_id;
  e.category_name = s->category_name;
  return e;
}

Result<Drawing> DrawingFromJSON(std::string_view json) {
  auto s = httpx::DecodeBytes<StoredRecord>(json);
  if (!s) return Fail("stored drawing: not a record");
  return Drawing{TRY(fromStored(*s, s->drawing_date, "drawing"))};
}

}  // namespace detail
}  // namespace tavro::expenses
