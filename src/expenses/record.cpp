// Expenses and drawings: one idempotent create, one void and one list,
// shared by both kinds, which differ only in their table, who may record
// them and their JSON.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "audit/audit.hpp"
#include "cashup/date.hpp"
#include "cashup/lock.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "expenses/errors.hpp"
#include "expenses/internal.hpp"
#include "httpx/json.hpp"
#include "id/id.hpp"
#include "idem/idem.hpp"
#include "text/text.hpp"

namespace tavro::expenses {
namespace {

using nlohmann::ordered_json;
using users::Role;

// The columns every read gives, in the order readRow takes them.
#define TAVRO_COLUMNS(date)                                      \
  "t.id, t.method, t.momo_ref, t.note, t." date                  \
  ", t.amount_pesewas, t.voided_at IS NOT NULL, t.void_reason, " \
  "t.void_business_date, t.created_at, u.name"
// The user is a left join, so a row whose created_by matches no user is still returned.
#define TAVRO_EXPENSE_SELECT \
  "SELECT " TAVRO_COLUMNS("expense_date") ", t.category_id, c.name FROM expense t " \
                                          "JOIN expense_category c ON c.id = t.category_id "       \
                                          "LEFT JOIN user u ON u.id = t.created_by "
// Two empty strings take the place of the category columns, so readRow finds indexes 11 and 12 for
// either kind.
#define TAVRO_DRAWING_SELECT \
  "SELECT " TAVRO_COLUMNS("drawing_date") ", '', '' FROM drawing t LEFT JOIN user u ON u.id = t.created_by "

// The differences between the two kinds, held as data. The shared functions below take one of
// these and work on Expense for both. Placeholders are filled by position, so a change to a
// statement must be matched where it is executed.
struct Kind {
  std::string_view table;     // also the audit entity
  std::string_view date_key;  // the date's column and JSON key
  // When false, checkRole lets managers in as well as the owner.
  bool owner_only;
  // Decides between the nine-value and the eight-value insert in create, and whether list passes a
  // third parameter.
  bool has_category;
  const char* get;   // (id)
  const char* list;  // (from, to) and, for expenses, the category id or ""
  const char* insert;
  const char* load_void;  // (id): created_at, voided
  const char* set_void;   // (voided_at, voided_by, reason, void date, id)
  // decode must be able to read what encode writes: create stores the one and answers a replay
  // with the other.
  ordered_json (*encode)(const Expense&);
  Result<Expense> (*decode)(std::string_view);
};

// In the list, an empty ?3 switches the category filter off, and rowid settles the order of rows
// with equal date and created_at. set_void matches only a row that is not yet voided, so a second
// void changes zero rows.
const Kind kExpense{
    "expense",
    "expense_date",
    false,
    true,
    TAVRO_EXPENSE_SELECT "WHERE t.id = ?",
    TAVRO_EXPENSE_SELECT
    "WHERE t.expense_date BETWEEN ?1 AND ?2 AND (?3 = '' OR t.category_id = ?3) "
    "ORDER BY t.expense_date DESC, t.created_at DESC, t.rowid DESC",
    "INSERT INTO expense (id, category_id, amount_pesewas, method, momo_ref, note, expense_date, created_at, "
    "created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "SELECT created_at, voided_at IS NOT NULL FROM expense WHERE id = ?",
    "UPDATE expense SET voided_at = ?, voided_by = ?, void_reason = ?, void_business_date = ? "
    "WHERE id = ? AND voided_at IS NULL",
    [](const Expense& e) { return ToJSON(e); },
    [](std::string_view json) { return detail::ExpenseFromJSON(json); },
};

// encode narrows the record to a Drawing, which keeps the category out of the stored reply; decode
// widens it again with the category fields left empty.
const Kind kDrawing{
    "drawing",
    "drawing_date",
    true,
    false,
    TAVRO_DRAWING_SELECT "WHERE t.id = ?",
    TAVRO_DRAWING_SELECT
    "WHERE t.drawing_date BETWEEN ? AND ? "
    "ORDER BY t.drawing_date DESC, t.created_at DESC, t.rowid DESC",
    "INSERT INTO drawing (id, amount_pesewas, method, momo_ref, note, drawing_date, created_at, created_by) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
    "SELECT created_at, voided_at IS NOT NULL FROM drawing WHERE id = ?",
    "UPDATE drawing SET voided_at = ?, voided_by = ?, void_reason = ?, void_business_date = ? "
    "WHERE id = ? AND voided_at IS NULL",
    [](const Expense& e) { return ToJSON(Drawing{e}); },
    [](std::string_view json) -> Result<Expense> { return Expense{TRY(detail::DrawingFromJSON(json))}; },
};

#undef TAVRO_EXPENSE_SELECT
#undef TAVRO_DRAWING_SELECT
#undef TAVRO_COLUMNS

// A user with an empty id is refused whatever the role, so what gets recorded or voided here has
// an acting user.
Result<void> checkRole(const Kind& k, const users::User& u) {
  if (k.owner_only) {
    if (u.role != Role::Owner || u.id.empty()) return Fail(ErrOwnerOnly());
  } else if ((u.role != Role::Owner && u.role != Role::Manager) || u.id.empty()) {
    return Fail(ErrExpensesForbidden());
  }
  return {};
}

// The input of a create as it will be stored.
struct Checked {
  std::string method;
  std::int64_t amount_pesewas = 0;
  // Filled with today's local date when the request gave none, so it is not empty once
  // checkMoneyOut has returned.
  std::string date;
  // Empty unless the method is "momo".
  std::string momo_ref;
  std::string note;
};

// The rules of money going out, in order; the first failure is returned.
Result<Checked> checkMoneyOut(std::string_view method, std::int64_t amount, std::string_view date,
                              std::string_view momo_ref, std::string_view note, Instant now) {
  Checked c;
  // Compared exactly, without trimming or folding case: "Cash" and "cash " are both refused.
  if (method != "cash" && method != "momo" && method != "bank") return Fail(ErrInvalidMethod());
  c.method = std::string(method);
  if (amount < 1 || amount > kAmountMax) return Fail(ErrInvalidAmount());
  c.amount_pesewas = amount;
  c.date = text::Trim(date);
  // The default is set after trimming, so a date of blanks means today too, and before CheckDay,
  // which then sees a full date in either case.
  if (c.date.empty()) c.date = cashup::LocalDate(now);
  TRY(cashup::CheckDay(c.date, now));
  // A reference on a cash or bank payment is refused, not dropped.
  c.momo_ref = text::Trim(momo_ref);
  // Blanks were trimmed first, so a blank reference passes with any method. Anything else needs
  // "momo", at most kMomoRefMax characters and no control characters.
  if (!c.momo_ref.empty() &&
      (c.method != "momo" || text::Length(c.momo_ref) > kMomoRefMax || text::HasControl(c.momo_ref)))
    return Fail(ErrInvalidMomoRef());
  c.note = text::Trim(note);
  // The length is taken after trimming, so blanks around a note do not count towards the limit.
  if (text::Length(c.note) > kNoteMax) return Fail(ErrNoteTooLong());
  return c;
}

// CheckReason is handed both refusals: one for a blank reason, one for a reason longer than
// kReasonMax.
Result<std::string> checkReason(std::string_view raw) {
  return audit::CheckReason(raw, kReasonMax, audit::ErrVoidReasonRequired(), ErrReasonTooLong());
}

// Indexes 0 to 10 are the shared columns, 11 and 12 the two that each SELECT appends. A created_at
// that cannot be parsed fails the row instead of leaving a default time in it.
Result<Expense> readRow(const Kind& k, const db::Row& r) {
  Expense e;
  e.id = r.Text(0);
  e.method = r.Text(1);
  e.momo_ref = r.Text(2);
  e.note = r.Text(3);
  e.date = r.Text(4);
  e.amount_pesewas = r.Int(5);
  e.voided = r.Bool(6);
  e.void_reason = r.Text(7);
  e.void_business_date = r.Text(8);
  auto at = TRY_WRAP(db::ParseTime(r.Text(9)), "load " + std::string(k.table));
  e.created_at = at;
  e.created_by_name = r.Text(10);
  e.category_id = r.Text(11);
  e.category_name = r.Text(12);
  return e;
}

// Reads through the caller's transaction, so create and voidRecord get back the row they have just
// written.
Result<Expense> getTx(const Kind& k, db::Conn& tx, std::string_view id) {
  auto row = TRY_WRAP(tx.QueryRow(k.get, {id}), "load " + std::string(k.table));
  if (!row) return Fail(ErrNotFound());
  return readRow(k, *row);
}

// The first and last day of the month of `now`, in local time.
std::pair<std::string, std::string> monthOf(Instant now) {
  using namespace std::chrono;
  // For 5 March 2026 the result is 2026-03-01 and 2026-03-31; `last` finds the month's true final
  // day, 29 in a leap February.
  const year_month_day today = *cashup::ParseDate(cashup::LocalDate(now));
  return {cashup::FormatDate(today.year() / today.month() / 1),
          cashup::FormatDate(year_month_day(today.year() / today.month() / last))};
}

// Each missing end is filled in by itself. On 5 March 2026, a `from` of 2026-02-01 with no `to`
// runs to 2026-03-31, while a `from` in April with no `to` is refused as a bad range.
Result<std::pair<std::string, std::string>> listRange(std::string_view from, std::string_view to,
                                                      Instant now) {
  const auto month = monthOf(now);
  std::string f = from.empty() ? month.first : std::string(from);
  std::string t = to.empty() ? month.second : std::string(to);
  // Must precede the next steps: comparing dates as strings is right only for the fixed-width
  // form, and the results of ParseDate are dereferenced unchecked.
  if (!cashup::ValidDate(f) || !cashup::ValidDate(t)) return Fail(cashup::ErrInvalidDate());
  if (f > t) return Fail(ErrBadRange());
  const auto days =
      std::chrono::sys_days(*cashup::ParseDate(t)) - std::chrono::sys_days(*cashup::ParseDate(f));
  // Both ends belong to the range, hence the + 1: 2024-01-01 to 2024-12-31 lie 365 days apart and
  // count as 366.
  if (days.count() + 1 > kRangeDaysMax) return Fail(ErrRangeTooLong());
  return std::pair{std::move(f), std::move(t)};
}

// The idempotent create of both kinds. The category is checked for
// expenses only (`category_id` is empty for drawings).
Result<Created<Expense>> create(const Service& s, const Kind& k, std::string_view key,
                                std::string_view fingerprint, const users::User& user, const Checked& in,
                                std::string_view category_id) {
  // The key lookup, the insert, the audit entry and the stored reply share one transaction, so a
  // failure at any step keeps none of them and the same key can be tried again.
  return db::WithTx(s.pool, [&](db::Conn& tx) -> Result<Created<Expense>> {
    // Comes before the day and category checks, so a replay is still answered after the day has
    // closed or the category has gone out of use. A key stored with another fingerprint ends here
    // as an error.
    if (auto stored = TRY(idem::LookupTx(tx, key, user.id, fingerprint)))
      return Created<Expense>{TRY(k.decode(stored->body)), true};
    // It is the record's own day that must be open, which need not be today.
    TRY(cashup::EnsureOpenTx(tx, in.date));

    const Instant now = s.clock.Now();
    const std::string id = id::New(), at = db::FormatTime(now);
    if (k.has_category) {
      const Category cat = TRY(detail::GetCategoryTx(tx, category_id));
      // GetCategoryTx finds inactive categories as well, so the flag has to be tested here.
      if (!cat.active) return Fail(ErrCategoryInactive());
      TRY_WRAP(tx.Exec(k.insert, {id, cat.id, in.amount_pesewas, in.method, db::NullString(in.momo_ref),
                                  in.note, in.date, at, db::NullString(user.id)}),
               "insert expense");
    } else {
      TRY_WRAP(tx.Exec(k.insert, {id, in.amount_pesewas, in.method, db::NullString(in.momo_ref), in.note,
                                  in.date, at, db::NullString(user.id)}),
               "insert drawing");
    }
    // Read back rather than put together from the input, because the names of the category and the
    // user come from the joins.
    Expense record = TRY(getTx(k, tx, id));

    ordered_json after;
    // The entry holds the checked values, such as the trimmed note and the filled-in date. A
    // drawing gets no category key at all.
    if (k.has_category) after["category_id"] = category_id;
    after["method"] = in.method;
    after["amount_pesewas"] = in.amount_pesewas;
    after["momo_ref"] = in.momo_ref;
    after["note"] = in.note;
    after[std::string(k.date_key)] = in.date;
    TRY(detail::AuditTx(tx, user.id, std::string(k.table) + ".create", k.table, id, nullptr, &after, now));
    // Stores the finished reply under the key and the user. A later replay is decoded from this
    // text, so it shows names as they were now, even after a rename.
    TRY(idem::StoreTx(tx, key, user.id, 201, fingerprint, httpx::EncodeJSON(k.encode(record)), now));
    return Created<Expense>{std::move(record), false};
  });
}

// Refusals come in a fixed order: role, reason, today's cash-up, missing record, the manager's
// window, already voided. The first two need no database and are settled before the transaction
// opens.
Result<Expense> voidRecord(const Service& s, const Kind& k, std::string_view id, std::string_view raw_reason,
                           const users::User& user) {
  TRY(checkRole(k, user));
  const std::string reason = TRY(checkReason(raw_reason));
  return db::WithTx(s.pool, [&](db::Conn& tx) -> Result<Expense> {
    const Instant now = s.clock.Now();
    const std::string today = cashup::LocalDate(now);
    // A void is booked on today, so today must be open; the record's own day may be closed.
    TRY(cashup::EnsureOpenTx(tx, today));

    const std::string table(k.table);
    auto row = TRY_WRAP(tx.QueryRow(k.load_void, {id}), "load " + table);
    if (!row) return Fail(ErrNotFound());
    // A manager voids only what was recorded today, whatever day it
    // belongs to.
    if (user.role == Role::Manager) {
      auto created = TRY_WRAP(db::ParseTime((row)->Text(0)), "load " + table);
      // Local calendar days are compared, not hours passed: a record made just before midnight is
      // out of a manager's reach just after it.
      if (cashup::LocalDate(created) != today) return Fail(ErrVoidWindow());
    }
    if ((row)->Bool(1)) return Fail(ErrAlreadyVoided());
    const auto changed =
        TRY_WRAP(tx.Exec(k.set_void, {db::FormatTime(now), db::NullString(user.id), reason, today, id}),
                 "void " + table);
    // The update skips rows that are already voided, so zero changed rows means there was nothing
    // left to void.
    if (changed == 0) return Fail(ErrAlreadyVoided());

    Expense record = TRY(getTx(k, tx, id));
    // The earlier state can be written as a constant, since a voided record has been refused
    // above.
    const ordered_json before{{"voided", false}};
    const ordered_json after{{"voided", true}, {"reason", reason}, {"void_business_date", today}};
    TRY(detail::AuditTx(tx, user.id, table + ".void", k.table, id, &before, &after, now));
    return record;
  });
}

Result<std::vector<Expense>> list(const Service& s, const Kind& k, std::string_view from, std::string_view to,
                                  std::string_view category_id) {
  // A bad range is refused before the pool is asked for a connection.
  const auto range = TRY(listRange(from, to, s.clock.Now()));
  const std::string what = "list " + std::string(k.table) + "s";
  auto rows = TRY_WRAP(s.pool.Read([&](db::Conn& c) {
    // The drawing statement has only two placeholders, so the category must not be passed to it.
    if (!k.has_category) return c.Query(k.list, {range.first, range.second});
    return c.Query(k.list, {range.first, range.second, category_id});
  }),
                       what);
  std::vector<Expense> out;
  out.reserve(rows.size());
  for (const db::Row& r : rows) out.push_back(TRY_WRAP(readRow(k, r), what));
  return out;
}

// Moves the shared base out of e and drops the category fields, which are empty for a drawing.
Drawing asDrawing(Expense e) { return Drawing{std::move(static_cast<MoneyOut&>(e))}; }

}  // namespace

Result<Created<Expense>> Service::CreateExpense(std::string_view key, std::string_view fingerprint,
                                                const users::User& user, const NewExpense& in) const {
  // The role comes first, then the key, then the input. A replay passes through the same checks
  // before create looks up its key.
  TRY(checkRole(kExpense, user));
  if (!idem::ValidKey(key)) return Fail(idem::ErrKeyRequired());
  const Checked c =
      TRY(checkMoneyOut(in.method, in.amount_pesewas, in.expense_date, in.momo_ref, in.note, clock.Now()));
  return create(*this, kExpense, key, fingerprint, user, c, in.category_id);
}

Result<Expense> Service::VoidExpense(std::string_view id, std::string_view reason,
                                     const users::User& user) const {
  return voidRecord(*this, kExpense, id, reason, user);
}

Result<std::vector<Expense>> Service::ListExpenses(std::string_view from, std::string_view to,
                                                   std::string_view category_id) const {
  return list(*this, kExpense, from, to, category_id);
}

Result<Created<Drawing>> Service::CreateDrawing(std::string_view key, std::string_view fingerprint,
                                                const users::User& user, const NewDrawing& in) const {
  TRY(checkRole(kDrawing, user));
  if (!idem::ValidKey(key)) return Fail(idem::ErrKeyRequired());
  const Checked c =
      TRY(checkMoneyOut(in.method, in.amount_pesewas, in.drawing_date, in.momo_ref, in.note, clock.Now()));
  // The empty category is never looked up, as kDrawing has none.
  auto made = TRY(create(*this, kDrawing, key, fingerprint, user, c, ""));
  return Created<Drawing>{asDrawing(std::move(made.record)), made.replayed};
}

Result<Drawing> Service::VoidDrawing(std::string_view id, std::string_view reason,
                                     const users::User& user) const {
  return asDrawing(TRY(voidRecord(*this, kDrawing, id, reason, user)));
}

Result<std::vector<Drawing>> Service::ListDrawings(std::string_view from, std::string_view to,
                                                   const users::User& user) const {
  // The shared list does not look at roles, so the owner check has to be made here.
  TRY(checkRole(kDrawing, user));
  auto rows = TRY(list(*this, kDrawing, from, to, ""));
  std::vector<Drawing> out;
  out.reserve(rows.size());
  for (Expense& e : rows) out.push_back(asDrawing(std::move(e)));
  return out;
}

}  // namespace tavro::expenses
