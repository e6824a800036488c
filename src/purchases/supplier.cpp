/*
 * Creates, updates, deactivates, loads and lists suppliers, and offers helpers that run inside a
 * caller's transaction. A write checks the actor's role, then does its reads, its change and its
 * audit entry in one transaction. Full supplier records go through scanSupplier and then
 * fillDerived, which relies on the balance the first has set. That balance is not a stored column:
 * one shared SQL expression computes it from purchases and unvoided payments. It must be zero for
 * a deactivation, and an inactive supplier whose balance is no longer zero can be switched back
 * on.
 */
#include <nlohmann/json.hpp>
#include <string>

#include "audit/audit.hpp"
#include "cashup/date.hpp"
#include "catalogue/like.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "money/money.hpp"
#include "purchases/errors.hpp"
#include "purchases/internal.hpp"
#include "text/text.hpp"

namespace tavro::purchases {
namespace {

// What the shop owes the supplier row `s` of the enclosing query: every
// purchase less every payment that is not voided. The one rule for a
// supplier's balance; every read uses it.
#define TAVRO_BALANCE_OF_S                                                                         \
  "((SELECT COALESCE(SUM(p.total_pesewas), 0) FROM purchase p WHERE p.supplier_id = s.id) "        \
  "- (SELECT COALESCE(SUM(sp.amount_pesewas), 0) FROM supplier_payment sp WHERE sp.supplier_id = " \
  "s.id AND sp.voided_at IS NULL))"

// The macro is undefined after the column list, so BalanceTx gets the expression from this
// constant. The list itself needs the macro, because adjacent string literals join at compile time
// and a pointer cannot.
constexpr const char* kBalanceOfS = TAVRO_BALANCE_OF_S;
// scanSupplier's columns, from `supplier s`.
constexpr const char* kSupplierColumns =
    "s.id, s.name, s.phone, s.active, s.created_at, " TAVRO_BALANCE_OF_S " AS balance";
#undef TAVRO_BALANCE_OF_S

struct Normalised {
  std::string name;
  std::string phone;
};

// The name is checked before the phone, so a body wrong in both reports the name. Trimming comes
// first: a name of spaces becomes empty and is refused, while a phone of spaces becomes empty and
// is accepted.
Result<Normalised> normalise(const SupplierBody& b) {
  Normalised n{text::Trim(b.name), text::Trim(b.phone)};
  const std::size_t len = text::Length(n.name);
  if (len < 1 || len > kNameMax) return Fail(ErrInvalidName());
  // The name limit counts characters, this one bytes. For a phone that passes the two agree, since
  // the loop below admits ASCII only.
  if (n.phone.size() > kPhoneMax) return Fail(ErrInvalidPhone());
  for (char c : n.phone)
    if (!(c >= '0' && c <= '9') && c != ' ' && c != '+') return Fail(ErrInvalidPhone());
  return n;
}

nlohmann::ordered_json record(const Supplier& s) {
  return {{"id", s.id}, {"name", s.name}, {"phone", s.phone}, {"active", s.active}};
}

// Another active supplier (not `except_id`) with the same name once the
// database's lower() has folded both.
Result<bool> nameTaken(db::Conn& tx, std::string_view name, std::string_view except_id) {
  // Only active rows count, so deactivating a supplier frees its name. On update, except_id lets a
  // supplier change the case of its own name, as from `Kofi Ltd` to `KOFI Ltd`.
  auto row = TRY_WRAP(
      tx.QueryRow("SELECT 1 FROM supplier WHERE active = 1 AND lower(name) = lower(?) AND id <> ? LIMIT 1",
                  {name, except_id}),
      "load supplier");
  return row.has_value();
}

// The indices follow the order of kSupplierColumns: change both together. The last payment and the
// days since it are left for fillDerived.
Result<Supplier> scanSupplier(const db::Row& row) {
  Supplier s;
  s.id = row.Text(0);
  s.name = row.Text(1);
  s.phone = row.Text(2);
  s.active = row.Bool(3);
  s.created_at = TRY(db::ParseTime(row.Text(4)));
  s.balance_pesewas = TRY(money::Total(row.Total(5)));
  return s;
}

// Needs balance_pesewas already set. With an unvoided payment the count runs from the newest one's
// business date, whatever the balance. Without one it runs from the oldest purchase, and only
// while money is owed. Bought on the 5th, paid on the 7th and read on the 10th, it is 3; void that
// payment and it becomes 5.
Result<void> fillDerived(db::Conn& tx, Supplier& s, std::chrono::sys_days today) {
  s.last_payment_at.reset();
  s.days_since_last_payment.reset();
  auto last = TRY_WRAP(tx.QueryRow("SELECT created_at, business_date FROM supplier_payment WHERE supplier_id "
                                   "= ? AND voided_at IS NULL "
                                   "ORDER BY created_at DESC, id DESC LIMIT 1",
                                   {s.id}),
                       "last supplier payment");
  std::string since;
  if (last) {
    s.last_payment_at = TRY(db::ParseTime((last)->Text(0)));
    since = (last)->Text(1);
  } else {
    if (s.balance_pesewas <= 0) return {};
    auto oldest =
        TRY_WRAP(tx.QueryRow("SELECT MIN(business_date) FROM purchase WHERE supplier_id = ?", {s.id}),
                 "oldest purchase");
    // MIN over no rows still returns one row, holding NULL, so the null test is what catches a
    // supplier without purchases.
    if (!oldest || (oldest)->IsNull(0)) return {};
    since = (oldest)->Text(0);
  }
  s.days_since_last_payment = TRY(cashup::DaysBetween(since, today));
  return {};
}

// Takes the caller's transaction, so the entry belongs to the same transaction as the change it
// describes. A null `before` goes with a creation.
Result<void> auditTx(db::Conn& tx, std::string_view actor, std::string_view action, std::string_view id,
                     const nlohmann::ordered_json* before, const nlohmann::ordered_json* after, Instant at) {
  return audit::Record(tx, audit::Entry{.user_id = actor,
                                        .action = action,
                                        .entity = "supplier",
                                        .entity_id = id,
                                        .before = before,
                                        .after = after,
                                        .at = at});
}

}  // namespace

namespace detail {

// The supplier writes below call this before they check the body or look up the supplier, so a
// cashier gets `forbidden` even for an unknown id or a bad name.
Result<void> RequireManager(const users::User& actor) {
  if (actor.role != users::Role::Owner && actor.role != users::Role::Manager) return Fail(ErrForbidden());
  return {};
}

// `now` only fixes the local day on which the days-since count ends. The balance covers purchases
// and payments of every date.
Result<Supplier> GetTx(db::Conn& tx, std::string_view id, Instant now) {
  static const std::string sql =
      std::string("SELECT ") + kSupplierColumns + " FROM supplier s WHERE s.id = ?";
  auto row = TRY_WRAP(tx.QueryRow(sql, {id}), "load supplier");
  if (!row) return Fail(ErrSupplierNotFound());
  Supplier s = TRY(scanSupplier(*row));
  TRY(fillDerived(tx, s, cashup::Today(now)));
  return s;
}

Result<std::string> ActiveSupplierTx(db::Conn& tx, std::string_view id) {
  auto row = TRY_WRAP(tx.QueryRow("SELECT name, active FROM supplier WHERE id = ?", {id}), "load supplier");
  if (!row) return Fail(ErrSupplierNotFound());
  if (!(row)->Bool(1)) return Fail(ErrSupplierInactive());
  return (row)->Text(0);
}

// Keeps the rule that an inactive supplier has a zero balance: call it in the same transaction,
// after the change that may have moved the balance. Say a supplier was paid 5000 in full and
// deactivated; voiding that payment puts the balance back at 5000, so the supplier is switched on
// again. Returns true only when it did so.
Result<bool> ReactivateIfOwedTx(db::Conn& tx, std::string_view actor_id, std::string_view supplier_id,
                                Instant now) {
  auto row =
      TRY_WRAP(tx.QueryRow("SELECT active FROM supplier WHERE id = ?", {supplier_id}), "reactivate supplier");
  if (!row) return Fail(ErrSupplierNotFound());
  const std::int64_t balance = TRY(BalanceTx(tx, supplier_id));
  // Any balance other than zero counts, so a negative one reactivates too.
  if ((row)->Bool(0) || balance == 0) return false;
  TRY_WRAP(tx.Exec("UPDATE supplier SET active = 1 WHERE id = ?", {supplier_id}), "reactivate supplier");
  const nlohmann::ordered_json before = {{"active", false}};
  const nlohmann::ordered_json after = {{"active", true}, {"reason", "void"}, {"balance_pesewas", balance}};
  TRY_WRAP(auditTx(tx, actor_id, "supplier.reactivated", supplier_id, &before, &after, now),
           "reactivate supplier");
  return true;
}

}  // namespace detail

// Sums within the given transaction, so changes already made there are counted. An unknown id
// gives no row and is an error, not a zero balance.
Result<std::int64_t> BalanceTx(db::Conn& tx, std::string_view supplier_id) {
  static const std::string sql = std::string("SELECT ") + kBalanceOfS + " FROM supplier s WHERE s.id = ?";
  auto row = TRY_WRAP(tx.QueryRow(sql, {supplier_id}), "supplier balance");
  if (!row) return Fail(ErrSupplierNotFound());
  return (row)->Saturated(0);
}

Result<Supplier> Service::CreateSupplier(const SupplierBody& body, const users::User& actor) const {
  TRY(detail::RequireManager(actor));
  const Normalised n = TRY(normalise(body));
  Supplier s;
  s.id = id::New();
  s.name = n.name;
  s.phone = n.phone;
  s.created_at = std::chrono::floor<std::chrono::microseconds>(clock.Now());
  TRY(db::WithTx(pool, [&](db::Conn& tx) -> Result<void> {
    if (TRY(nameTaken(tx, s.name, ""))) return Fail(ErrDuplicateName());
    TRY_WRAP(tx.Exec("INSERT INTO supplier (id, name, phone, active, created_at, created_by) "
                     "VALUES (?, ?, ?, 1, ?, ?)",
                     {s.id, s.name, s.phone, db::FormatTime(s.created_at), db::NullString(actor.id)}),
             "insert supplier");
    const auto after = record(s);
    return auditTx(tx, actor.id, "supplier.create", s.id, nullptr, &after, s.created_at);
  }));
  return s;
}

Result<Supplier> Service::UpdateSupplier(std::string_view id, const SupplierBody& body,
                                         const users::User& actor) const {
  TRY(detail::RequireManager(actor));
  const Normalised n = TRY(normalise(body));
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Supplier> {
    const Supplier stored = TRY(detail::GetTx(tx, id, clock.Now()));
    Supplier next = stored;
    next.name = n.name;
    next.phone = n.phone;
    // Compared after trimming: a body that differs only in outer spaces writes neither the row nor
    // an audit entry.
    if (next.name == stored.name && next.phone == stored.phone) return stored;
    // Only a new name is tested: two active suppliers may already share one
    // (a void reactivates a supplier without a name test), and each must
    // still be able to change its phone.
    if (stored.active && next.name != stored.name && TRY(nameTaken(tx, next.name, stored.id)))
      return Fail(ErrDuplicateName());
    TRY_WRAP(
        tx.Exec("UPDATE supplier SET name = ?, phone = ? WHERE id = ?", {next.name, next.phone, stored.id}),
        "update supplier");
    const auto before = record(stored), after = record(next);
    TRY(auditTx(tx, actor.id, "supplier.update", stored.id, &before, &after, clock.Now()));
    return next;
  });
}

Result<Supplier> Service::DeactivateSupplier(std::string_view id, const users::User& actor) const {
  TRY(detail::RequireManager(actor));
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Supplier> {
    Supplier s = TRY(detail::GetTx(tx, id, clock.Now()));
    // Repeating the call succeeds and adds no second audit entry.
    if (!s.active) return s;
    if (s.balance_pesewas != 0) return Fail(HasBalance(s.name, s.balance_pesewas));
    TRY_WRAP(tx.Exec("UPDATE supplier SET active = 0 WHERE id = ?", {s.id}), "deactivate supplier");
    // Both pictures come from `s`, so this one must be taken before the flag is cleared.
    const auto before = record(s);
    s.active = false;
    const auto after = record(s);
    TRY(auditTx(tx, actor.id, "supplier.deactivate", s.id, &before, &after, clock.Now()));
    return s;
  });
}

Result<Supplier> Service::GetSupplier(std::string_view id) const {
  return db::WithSnapshot(pool, [&](db::Conn& c) { return detail::GetTx(c, id, clock.Now()); });
}

Result<std::vector<Supplier>> Service::ListSuppliers(std::string_view q, bool creditors_only,
                                                     bool include_inactive) const {
  std::vector<std::string> where;
  // The bound arguments view `pattern`: it lives as long as the query.
  std::string pattern;
  std::vector<db::Arg> args;
  if (!include_inactive) where.push_back("active = 1");
  if (!text::Trim(q).empty()) {
    pattern = catalogue::LikePattern(q);
    where.push_back("(name LIKE ? ESCAPE '\\' OR phone LIKE ? ESCAPE '\\')");
    // Added twice because the clause has two placeholders, one for the name and one for the phone.
    args.emplace_back(pattern);
    args.emplace_back(pattern);
  }
  if (creditors_only) where.push_back("balance > 0");
  // The subselect gives `balance` a name that the outer WHERE and ORDER BY can use.
  std::string sql = std::string("SELECT * FROM (SELECT ") + kSupplierColumns + " FROM supplier s)";
  for (std::size_t i = 0; i < where.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + where[i];
  sql += creditors_only ? " ORDER BY balance DESC, name COLLATE NOCASE, id"
                        : " ORDER BY name COLLATE NOCASE, id";

  // One snapshot for the rows and their derived fields, so a payment made
  // meanwhile never shows in one half of a row only.
  auto listed = db::WithSnapshot(pool, [&](db::Conn& c) -> Result<std::vector<Supplier>> {
    const auto rows = TRY(c.Query(sql, args));
    std::vector<Supplier> out;
    out.reserve(rows.size());
    const auto today = cashup::Today(clock.Now());
    for (const db::Row& row : rows) {
      out.push_back(TRY(scanSupplier(row)));
      TRY(fillDerived(c, out.back(), today));
    }
    return out;
  });
  if (!listed) return Fail(Wrap(listed.error(), "list suppliers"));
  return listed;
}

}  // namespace tavro::purchases
