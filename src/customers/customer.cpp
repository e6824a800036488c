/*
 * Creates, changes, deactivates, reads and lists customers, and reactivates an inactive one whose
 * balance is no longer zero. Create and Update validate the body before opening a transaction; the
 * row change and its audit entry then share that transaction. Get and List read inside a snapshot,
 * so that stored and derived fields agree with each other. ReactivateIfOwedTx opens no transaction
 * of its own but works in the caller's, so that it can be part of a larger change such as a void.
 */
#include <nlohmann/json.hpp>
#include <string>

#include "audit/audit.hpp"
#include "catalogue/like.hpp"
#include "customers/balance.hpp"
#include "customers/customers.hpp"
#include "customers/errors.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "text/text.hpp"
#include "users/errors.hpp"

namespace tavro::customers {
namespace {

using users::Role;

// A body's fields once trimmed and found valid. An empty `limit` means that no number was sent;
// the wish for no limit at all stays in the body's no_limit, which the callers read themselves.
struct Normalised {
  std::string name;
  std::string phone;
  std::optional<std::int64_t> limit;
};

// Stops at the first bad field, in the order name, phone, limit, so a body with several faults
// reports just one of them.
Result<Normalised> normalise(const CustomerBody& b) {
  Normalised n;
  n.name = text::Trim(b.name);
  const std::size_t len = text::Length(n.name);
  // The length is taken after trimming, so a name of blanks counts as empty.
  if (len < 1 || len > kNameMax || text::HasControl(n.name)) return Fail(ErrInvalidName());
  n.phone = text::Trim(b.phone);
  // This counts bytes, which equals characters for a phone that passes, since the loop below lets
  // through just digits, spaces and +. An empty phone is accepted.
  if (n.phone.size() > kPhoneMax) return Fail(ErrInvalidPhone());
  for (char c : n.phone)
    if (!(c >= '0' && c <= '9') && c != ' ' && c != '+') return Fail(ErrInvalidPhone());
  if (b.credit_limit_pesewas && (*b.credit_limit_pesewas < 0 || *b.credit_limit_pesewas > kCreditLimitMax))
    return Fail(ErrInvalidCreditLimit());
  n.limit = b.credit_limit_pesewas;
  return n;
}

bool managerOrOwner(const users::User& u) { return u.role == Role::Owner || u.role == Role::Manager; }

// The customer as the audit log keeps it: the stored fields alone, without the balance or other
// derived values.
nlohmann::ordered_json record(std::string_view id, std::string_view name, std::string_view phone,
                              const std::optional<std::int64_t>& limit, bool active) {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["name"] = name;
  j["phone"] = phone;
  // Null stands for no limit, which must stay distinct from a limit of 0.
  j["credit_limit_pesewas"] = limit ? nlohmann::ordered_json(*limit) : nlohmann::ordered_json(nullptr);
  j["active"] = active;
  return j;
}

nlohmann::ordered_json record(const Customer& c) {
  return record(c.id, c.name, c.phone, c.credit_limit_pesewas, c.active);
}

// Another active customer (not `except_id`) whose name is the same once the
// database's lower() has folded both.
Result<bool> nameTaken(db::Conn& tx, std::string_view name, std::string_view except_id) {
  // Inactive customers don't count, so their names are free to use. Leaving out `except_id` keeps
  // a customer from clashing with their own row when just the case of their name changes.
  auto row = TRY_WRAP(
      tx.QueryRow("SELECT 1 FROM customer WHERE active = 1 AND lower(name) = lower(?) AND id <> ? LIMIT 1",
                  {name, except_id}),
      "load customer");
  return row.has_value();
}

// `before` is null for a new customer. Both pointers refer to the caller's local records, which
// must live until this returns.
Result<void> auditTx(db::Conn& tx, std::string_view actor, std::string_view action, std::string_view id,
                     const nlohmann::ordered_json* before, const nlohmann::ordered_json* after, Instant at) {
  return audit::Record(tx, audit::Entry{.user_id = actor,
                                        .action = action,
                                        .entity = "customer",
                                        .entity_id = id,
                                        .before = before,
                                        .after = after,
                                        .at = at});
}

// Rounds down to whole microseconds, so .1234567 s becomes .123456 s. Create uses the result for
// the row, the audit entry and the returned customer, so the three carry the same time.
Instant micros(Instant t) { return std::chrono::floor<std::chrono::microseconds>(t); }

}  // namespace

Result<Customer> Service::Create(const CustomerBody& body, const users::User& actor) const {
  const Normalised n = TRY(normalise(body));
  // Starts at 0, not at "no limit", and stays there when the role may not set a limit. A cashier's
  // 50000 is dropped without an error here, whereas Update refuses it. For an owner no_limit wins
  // over a number; from a manager it is ignored.
  std::optional<std::int64_t> limit = 0;
  if (actor.role == Role::Owner && body.no_limit)
    limit.reset();
  else if (managerOrOwner(actor) && n.limit)
    limit = n.limit;

  Customer c;
  c.id = id::New();
  c.name = n.name;
  c.phone = n.phone;
  c.credit_limit_pesewas = limit;
  c.active = true;
  c.created_at = micros(clock.Now());
  TRY(db::WithTx(pool, [&](db::Conn& tx) -> Result<void> {
    // The name is tested in the transaction that inserts the row, not ahead of it.
    if (TRY(nameTaken(tx, c.name, ""))) return Fail(ErrDuplicateName());
    TRY_WRAP(
        tx.Exec(
            "INSERT INTO customer (id, name, phone, credit_limit_pesewas, active, created_at, created_by) "
            "VALUES (?, ?, ?, ?, 1, ?, ?)",
            {c.id, c.name, c.phone, c.credit_limit_pesewas, db::FormatTime(c.created_at),
             db::NullString(actor.id)}),
        "insert customer");
    const auto after = record(c);
    return auditTx(tx, actor.id, "customer.create", c.id, nullptr, &after, c.created_at);
  }));
  // A new customer owes nothing and has paid nothing: the derived fields
  // are their zero values.
  return c;
}

Result<Customer> Service::Update(std::string_view id, const users::User& actor,
                                 const CustomerBody& body) const {
  // Comes before the lookup, so a bad body on an unknown id reports the body's error.
  const Normalised n = TRY(normalise(body));
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Customer> {
    const Customer stored = TRY(detail::GetTx(tx, id, clock.Now()));
    // Copying the stored customer carries over the balance and other derived fields, which this
    // update doesn't touch.
    Customer next = stored;
    next.name = n.name;
    next.phone = n.phone;
    if (managerOrOwner(actor)) {
      // When neither no_limit nor a number applies, the stored limit stays; Create would fall back
      // to 0.
      if (actor.role == Role::Owner && body.no_limit)
        next.credit_limit_pesewas.reset();
      else if (n.limit)
        next.credit_limit_pesewas = n.limit;
    } else {
      // The outer optional says whether a limit was sent, the inner one is that limit, empty for
      // none. A cashier's form may send the stored value back: with 5000 stored, 5000 passes,
      // while 6000 or no_limit is forbidden.
      std::optional<std::optional<std::int64_t>> asked;
      if (body.no_limit)
        asked.emplace(std::nullopt);
      else if (n.limit)
        asked.emplace(n.limit);
      if (asked && *asked != stored.credit_limit_pesewas) return Fail(ErrLimitForbidden());
    }
    // Nothing differs after trimming, so neither the row nor the audit log is written.
    if (next.name == stored.name && next.phone == stored.phone &&
        next.credit_limit_pesewas == stored.credit_limit_pesewas)
      return stored;
    // Only a new name is tested: two active customers may already share one
    // (a void reactivates a customer without a name test), and they must
    // still be able to change their phone or limit.
    if (stored.active && next.name != stored.name && TRY(nameTaken(tx, next.name, stored.id)))
      return Fail(ErrDuplicateName());
    TRY_WRAP(tx.Exec("UPDATE customer SET name = ?, phone = ?, credit_limit_pesewas = ? WHERE id = ?",
                     {next.name, next.phone, next.credit_limit_pesewas, stored.id}),
             "update customer");
    const auto before = record(stored), after = record(next);
    TRY(auditTx(tx, actor.id, "customer.update", stored.id, &before, &after, clock.Now()));
    return next;
  });
}

Result<Customer> Service::Deactivate(std::string_view id, const users::User& actor) const {
  // The role comes before the lookup, so a cashier gets the same refusal whether or not the id
  // exists.
  if (!managerOrOwner(actor)) return Fail(users::ErrForbidden());
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Customer> {
    Customer c = TRY(detail::GetTx(tx, id, clock.Now()));
    // Repeating the call succeeds without a second audit entry.
    if (!c.active) return c;
    // Credit blocks this as much as debt does: the customer is owed money or owes it.
    if (c.balance_pesewas != 0) return Fail(HasBalance(c.name, c.balance_pesewas));
    TRY_WRAP(tx.Exec("UPDATE customer SET active = 0 WHERE id = ?", {c.id}), "deactivate customer");
    // Has to be taken before `active` is cleared on `c`, or both audit records would read the
    // same.
    const auto before = record(c);
    c.active = false;
    const auto after = record(c);
    TRY(auditTx(tx, actor.id, "customer.deactivate", c.id, &before, &after, clock.Now()));
    return c;
  });
}

Result<Customer> Service::Get(std::string_view id) const {
  return db::WithSnapshot(pool, [&](db::Conn& c) { return detail::GetTx(c, id, clock.Now()); });
}

Result<std::vector<Customer>> Service::List(std::string_view q, bool debtors_only,
                                            bool include_inactive) const {
  std::vector<std::string> where;
  std::vector<db::Arg> args;
  if (!include_inactive) where.push_back("c.active = 1");
  const std::string pattern = catalogue::LikePattern(q);
  if (!text::Trim(q).empty()) {
    where.push_back("(c.name LIKE ? ESCAPE '\\' OR c.phone LIKE ? ESCAPE '\\')");
    // Pushed twice, once for the name's placeholder and once for the phone's.
    args.emplace_back(pattern);
    args.emplace_back(pattern);
  }
  // The customers are chosen first and their balances formed once each (a
  // subquery merged into the outer one would form each again for the
  // debtors' filter and their order).
  std::string sql =
      std::string("WITH listed AS MATERIALIZED (SELECT ") + detail::kCustomerColumns + " FROM customer c";
  // The conditions are fixed texts, and the search text travels in `args`. With a search among
  // active customers this gives " WHERE c.active = 1 AND (c.name LIKE ...)".
  for (std::size_t i = 0; i < where.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + where[i];
  sql += ") SELECT * FROM listed";
  // Leaves out customers in credit, whose balance is negative, as well as those at zero.
  if (debtors_only) sql += " WHERE balance > 0";
  // The id settles ties between names that differ in case alone, so the order doesn't vary between
  // calls.
  sql +=
      debtors_only ? " ORDER BY balance DESC, name COLLATE NOCASE, id" : " ORDER BY name COLLATE NOCASE, id";

  // One snapshot for the rows and their derived fields, so every balance
  // agrees with its aging buckets.
  auto listed = db::WithSnapshot(pool, [&](db::Conn& c) -> Result<std::vector<Customer>> {
    std::vector<Customer> out;
    const auto rows = TRY(c.Query(sql, args));
    out.reserve(rows.size());
    for (const db::Row& row : rows) out.push_back(TRY(detail::ScanCustomer(row)));
    TRY(detail::FillDerivedTx(c, out, clock.Now()));
    return out;
  });
  if (!listed) return Fail(Wrap(listed.error(), "list customers"));
  return listed;
}

Result<Released> ReactivateIfOwedTx(db::Conn& tx, std::string_view actor_id, std::string_view customer_id,
                                    Instant now) {
  auto row =
      TRY_WRAP(tx.QueryRow("SELECT active FROM customer WHERE id = ?", {customer_id}), "load customer");
  if (!row) return Fail(ErrCustomerNotFound());
  const bool active = (row)->Bool(0);
  // Read before the test on `active`, because the caller gets the balance back even when nothing
  // changes.
  const std::int64_t balance = TRY(BalanceTx(tx, customer_id));
  // A balance on either side of zero reactivates, so a customer left in credit comes back too.
  if (active || balance == 0) return Released{false, balance};
  TRY_WRAP(tx.Exec("UPDATE customer SET active = 1 WHERE id = ?", {customer_id}), "reactivate customer");
  const nlohmann::ordered_json before = {{"active", false}};
  const nlohmann::ordered_json after = {{"active", true}, {"reason", "void"}, {"balance_pesewas", balance}};
  TRY_WRAP(auditTx(tx, actor_id, "customer.reactivated", customer_id, &before, &after, now),
           "reactivate customer");
  return Released{true, balance};
}

}  // namespace tavro::customers
