/*
 * Lists expense categories and lets the owner create, rename and deactivate them. A change checks
 * the role first, then any new name, and only then opens a transaction that reads the current
 * state, writes the row and records an audit entry. The audit entry holds the category's JSON
 * before and after the change. Categories are not deleted here: deactivating clears the active
 * flag, which also frees the name for another category.
 */
#include <nlohmann/json.hpp>
#include <string>

#include "audit/audit.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "expenses/errors.hpp"
#include "expenses/internal.hpp"
#include "httpx/encode.hpp"
#include "id/id.hpp"
#include "text/text.hpp"

namespace tavro::expenses {
namespace {

constexpr std::string_view kEntity = "expense_category";

Result<void> requireOwner(const users::User& u) {
  // The id is needed as well as the role, because it is stored in created_by and in the audit
  // entry.
  if (u.role != users::Role::Owner || u.id.empty()) return Fail(ErrOwnerOnly());
  return {};
}

// A name as it is stored: trimmed, 1 to 40 characters on one line.
Result<std::string> checkName(std::string_view raw) {
  std::string name = text::Trim(raw);
  // The length is taken after trimming, so a name of blanks counts as 0 and is refused. Trimming
  // leaves a line break inside the name, which HasControl then catches.
  const std::size_t len = text::Length(name);
  if (len < 1 || len > kCategoryNameMax || text::HasControl(name)) return Fail(ErrInvalidName());
  return name;
}

// Another active category (not `except_id`) holds the name once the
// database's lower() has folded both, the rule of the unique index.
Result<bool> nameTaken(db::Conn& tx, std::string_view name, std::string_view except_id) {
  // Any row found means the name is taken. A rename passes the category's own id, so changing only
  // the case of its name is no clash.
  auto row = TRY_WRAP(
      tx.QueryRow(
          "SELECT 1 FROM expense_category WHERE active = 1 AND lower(name) = lower(?) AND id <> ? LIMIT 1",
          {name, except_id}),
      "load expense category");
  return row.has_value();
}

// Columns are read by position: a query whose rows come here must select id, name, active in that
// order.
Category fromRow(const db::Row& r) { return Category{r.Text(0), r.Text(1), r.Bool(2)}; }

}  // namespace

namespace detail {

// Takes the caller's connection so that the entry is written in the same transaction as the change
// it describes. A null before stands for a creation.
Result<void> AuditTx(db::Conn& tx, std::string_view user_id, std::string_view action, std::string_view entity,
                     std::string_view entity_id, const nlohmann::ordered_json* before,
                     const nlohmann::ordered_json* after, Instant at) {
  return audit::Record(tx, audit::Entry{.user_id = user_id,
                                        .action = action,
                                        .entity = entity,
                                        .entity_id = entity_id,
                                        .before = before,
                                        .after = after,
                                        .at = at});
}

Result<Category> GetCategoryTx(db::Conn& tx, std::string_view id) {
  auto row = TRY_WRAP(tx.QueryRow("SELECT id, name, active FROM expense_category WHERE id = ?", {id}),
                      "load expense category");
  // A missing row is told apart from a failed query. Inactive categories are returned too, so
  // callers must look at active themselves.
  if (!row) return Fail(ErrCategoryNotFound());
  return fromRow(*row);
}

}  // namespace detail

TAVRO_JSON_REPLY(Category)

Result<std::vector<Category>> Service::ListCategories(bool include_inactive) const {
  // IS NOT 'system' gives 0 for seeded rows, which sorts them first. substr(id, 8) skips the seven
  // characters of "expcat-", and the cast compares numbers, so 10 would follow 9. Other rows get
  // NULL there and fall through to created_at, then id.
  auto rows = TRY_WRAP(pool.Read([&](db::Conn& c) {
    // The seeded rows ("expcat-<n>", made by 'system') first, by n.
    return c.Query(
        "SELECT id, name, active FROM expense_category WHERE active = 1 OR ? "
        "ORDER BY created_by IS NOT 'system', "
        "CASE WHEN created_by IS 'system' THEN CAST(substr(id, 8) AS INTEGER) END, created_at, id",
        {include_inactive});
  }),
                       "list expense categories");
  std::vector<Category> out;
  out.reserve(rows.size());
  for (const db::Row& r : rows) out.push_back(fromRow(r));
  return out;
}

Result<Category> Service::CreateCategory(std::string_view raw_name, const users::User& user) const {
  TRY(requireOwner(user));
  const std::string name = TRY(checkName(raw_name));
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Category> {
    // Checking first reports a clash as a duplicate name; left to the unique index, it would come
    // back as a wrapped insert failure.
    if (TRY(nameTaken(tx, name, ""))) return Fail(ErrDuplicateName());
    // One clock reading serves both the row and its audit entry, so their times agree.
    const Instant now = clock.Now();
    Category c{id::New(), name, true};
    TRY_WRAP(tx.Exec("INSERT INTO expense_category (id, name, active, created_at, created_by) "
                     "VALUES (?, ?, 1, ?, ?)",
                     {c.id, c.name, db::FormatTime(now), user.id}),
             "insert expense category");
    const auto after = ToJSON(c);
    TRY(detail::AuditTx(tx, user.id, "expense_category.create", kEntity, c.id, nullptr, &after, now));
    return c;
  });
}

Result<Category> Service::RenameCategory(std::string_view id, std::string_view raw_name,
                                         const users::User& user) const {
  TRY(requireOwner(user));
  const std::string name = TRY(checkName(raw_name));
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Category> {
    const Category before = TRY(detail::GetCategoryTx(tx, id));
    // An inactive category may take any name: the index covers active ones.
    if (before.active && TRY(nameTaken(tx, name, before.id))) return Fail(ErrDuplicateName());
    // Runs even when the name is unchanged, so such a rename is audited as well.
    TRY_WRAP(tx.Exec("UPDATE expense_category SET name = ? WHERE id = ?", {name, before.id}),
             "rename expense category");
    Category after = before;
    after.name = name;
    const auto was = ToJSON(before), now_is = ToJSON(after);
    TRY(detail::AuditTx(tx, user.id, "expense_category.update", kEntity, after.id, &was, &now_is,
                        clock.Now()));
    return after;
  });
}

Result<Category> Service::DeactivateCategory(std::string_view id, const users::User& user) const {
  TRY(requireOwner(user));
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Category> {
    Category c = TRY(detail::GetCategoryTx(tx, id));
    // Returning before the update keeps a repeated call from auditing a change that did not
    // happen.
    if (!c.active) return c;
    TRY_WRAP(tx.Exec("UPDATE expense_category SET active = 0 WHERE id = ?", {c.id}),
             "deactivate expense category");
    // Must be taken before active is cleared: the same object supplies both images, and later they
    // would be equal.
    const auto was = ToJSON(c);
    c.active = false;
    const auto now_is = ToJSON(c);
    // Shares its action name with a rename; only the before and after images tell the two apart.
    TRY(detail::AuditTx(tx, user.id, "expense_category.update", kEntity, c.id, &was, &now_is, clock.Now()));
    return c;
  });
}

}  // namespace tavro::expenses
