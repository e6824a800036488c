#include <nlohmann/json.hpp>

#include "base/instant.hpp"
#include "expenses/expenses.hpp"
#include "expenses/internal.hpp"
#include "httpx/decode.hpp"

namespace tavro::expenses {
namespace {

using nlohmann::ordered_json;

// Everything after the date: the same for both kinds.
void tail(ordered_json& j, const MoneyOut& m) {
  j["amount_pesewas"] = m.amount_pesewas;
  j["voided"] = m.voided;
  j["void_reason"] = m.void_reason;
  j["void_business_date"] = m.void_business_date;
  j["created_at"] = FormatJSONInstant(m.created_at);
  j["created_by_name"] = m.created_by_name;
}

// A stored reply as it was written by ToJSON, either kind.
struct StoredRecord {
  std::string id, category_id, category_name, method, momo_ref, note, expense_date, drawing_date;
  std::int64_t amount_pesewas = 0;
  bool voided = false;
  std::string void_reason, void_business_date, created_at, created_by_name;
  TAVRO_JSON_FIELDS(id, category_id, category_name, method, momo_ref, note, expense_date, drawing_date,
                    amount_pesewas, voided, void_reason, void_business_date, created_at, created_by_name);
};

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

ordered_json ToJSON(const Expense& e) {
  ordered_json j;
  j["id"] = e.id;
  j["category_id"] = e.category_id;
  j["category_name"] = e.category_name;
  j["method"] = e.method;
  j["momo_ref"] = e.momo_ref;
  j["note"] = e.note;
  j["expense_date"] = e.date;
  tail(j, e);
  return j;
}

ordered_json ToJSON(const Drawing& d) {
  ordered_json j;
  j["id"] = d.id;
  j["method"] = d.method;
  j["momo_ref"] = d.momo_ref;
  j["note"] = d.note;
  j["drawing_date"] = d.date;
  tail(j, d);
  return j;
}

namespace detail {

Result<Expense> ExpenseFromJSON(std::string_view json) {
  auto s = httpx::DecodeBytes<StoredRecord>(json);
  if (!s) return Fail("stored expense: not a record");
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
