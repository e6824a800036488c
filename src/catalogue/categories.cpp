/*
 * Lists, creates and edits categories, with an audit entry for each write. Creation has two steps:
 * PrepareCategory builds the row and its entry without a connection, then WriteCategoryTx writes
 * both in the caller's transaction. CreateCategory and EnsureCategoryTx share these steps. Names
 * are normalised and checked before they are written, while clashes are left to the database's
 * unique rule and turned into kCategoryNameTaken.
 */
#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "catalogue/service.hpp"
#include "catalogue/store.hpp"
#include "catalogue/validate.hpp"
#include "db/errors.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"

namespace tavro::catalogue {

namespace {

Category ScanCategory(const db::Row& r) { return Category{r.Text(0), r.Text(1), r.Bool(2)}; }

Result<Category> GetCategory(db::Conn& tx, std::string_view id) {
  auto row = TRY(tx.QueryRow("SELECT id, name, active FROM category WHERE id = ?", {id}));
  if (!row) return Fail(detail::kCategoryNotFound);
  return ScanCategory(*row);
}

// Normalises first, so the check judges the very text that will be stored. FirstError takes a
// list, hence the single error passed as a range of one.
Result<std::string> CategoryName(std::string_view raw) {
  std::string name = NormaliseName(raw);
  if (auto e = NameError("name", "Category name", name)) return Fail(FirstError({&*e, 1}));
  return name;
}

}  // namespace

namespace detail {

// Returns the category's name, not its id. No id, or an empty one, is accepted and gives an empty
// name; an unknown and an inactive category fail with the same error.
Result<std::string> RequireActiveCategory(db::Conn& tx, const std::optional<std::string>& id) {
  if (!id || id->empty()) return std::string();
  auto row = TRY(tx.QueryRow("SELECT active, name FROM category WHERE id = ?", {*id}));
  if (!row || !row->Bool(0)) return Fail(kCategoryNotFound);
  return row->Text(1);
}

}  // namespace detail

Result<std::vector<Category>> Service::ListCategories(bool include_inactive) const {
  return pool.Read([&](db::Conn& c) -> Result<std::vector<Category>> {
    // Active is 1 or 0, so DESC puts active categories first. NOCASE folds ASCII letters only:
    // "apple" sorts before "Bread", but "Éclair" comes after "Zest".
    const auto rows = TRY(c.Query(include_inactive ? "SELECT id, name, active FROM category "
                                                     "ORDER BY active DESC, name COLLATE NOCASE"
                                                   : "SELECT id, name, active FROM category WHERE active = 1 "
                                                     "ORDER BY name COLLATE NOCASE"));
    std::vector<Category> out;
    out.reserve(rows.size());
    for (const db::Row& r : rows) out.push_back(ScanCategory(r));
    return out;
  });
}

// Needs no transaction, so the work here can be done before one is opened. The result owns a copy
// of the actor, since the view may not live until the write.
Result<Service::PreparedCategory> Service::PrepareCategory(std::string_view actor,
                                                           std::string_view raw_name) const {
  PreparedCategory out;
  const std::string name = TRY(CategoryName(raw_name));
  const Instant now = clock.Now();
  out.category = Category{id::New(), name, true};
  out.actor = std::string(actor);
  out.stored_at = db::FormatTime(now);
  // A named local because Prepare is given its address.
  const nlohmann::ordered_json after = out.category;
  out.entry = TRY(audit::Prepare({.user_id = actor,
                                  .action = "category.create",
                                  .entity = "category",
                                  .entity_id = out.category.id,
                                  .after = &after,
                                  .at = now}));
  return out;
}

Result<void> Service::WriteCategoryTx(db::Conn& tx, const PreparedCategory& c) const {
  auto inserted =
      tx.Exec("INSERT INTO category (id, name, active, created_at, created_by) VALUES (?, ?, 1, ?, ?)",
              {c.category.id, c.category.name, c.stored_at, db::NullString(c.actor)});
  if (!inserted) {
    // Reports a clash as a taken name; other failures keep their cause and gain context.
    if (db::IsUniqueViolation(inserted.error())) return Fail(detail::kCategoryNameTaken);
    return Fail(Wrap(inserted.error(), "insert category"));
  }
  return audit::WriteTx(tx, c.entry);
}

Result<Category> Service::CreateCategory(std::string_view actor, std::string_view name) const {
  PreparedCategory made = TRY(PrepareCategory(actor, name));
  TRY(db::WithTx(pool, [&](db::Conn& tx) { return WriteCategoryTx(tx, made); }));
  return std::move(made.category);
}

// Finds an active category whatever its ASCII case: "tea" returns a stored "Tea", spelling
// unchanged, with false. Otherwise it creates one and returns true. An inactive namesake is not
// matched, so the insert and the unique rule decide.
Result<Service::Ensured> Service::EnsureCategoryTx(db::Conn& tx, std::string_view actor,
                                                   std::string_view raw_name) const {
  const std::string name = TRY(CategoryName(raw_name));
  auto row = TRY(tx.QueryRow(
      "SELECT id, name, active FROM category WHERE active = 1 AND name = ? COLLATE NOCASE", {name}));
  if (row) return Ensured{ScanCategory(*row), false};
  PreparedCategory made = TRY(PrepareCategory(actor, name));
  TRY(WriteCategoryTx(tx, made));
  return Ensured{std::move(made.category), true};
}

Result<Category> Service::UpdateCategory(std::string_view actor, std::string_view id,
                                         std::string_view raw_name, bool active) const {
  const std::string name = TRY(CategoryName(raw_name));
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Category> {
    // Supplies the audit entry's old state and also catches an unknown id: an UPDATE that matches
    // no row still succeeds.
    const Category before = TRY(GetCategory(tx, id));
    auto updated = tx.Exec("UPDATE category SET name = ?, active = ? WHERE id = ?", {name, active, id});
    if (!updated) {
      if (db::IsUniqueViolation(updated.error())) return Fail(detail::kCategoryNameTaken);
      return Fail(Wrap(updated.error(), "update category"));
    }
    const Category after{before.id, name, active};
    TRY(detail::RecordEdit(tx, actor, "category.update", "category", after.id, before, after, clock.Now()));
    return after;
  });
}

}  // namespace tavro::catalogue
