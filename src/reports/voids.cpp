// The voids and adjustments report: every action of a range that took money
// or stock back or bent a rule, newest first.
//
// Voids of collections, supplier payments, expenses and drawings belong to
// the business date their money moved back on (void_business_date); sale
// voids, stock adjustments and credit overrides to the local date of their
// instant, bounded by UTCBounds.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "db/tx.hpp"
#include "money/money.hpp"
#include "reports/internal.hpp"

namespace tavro::reports {
namespace detail {
namespace {

constexpr const char* kUsers = "SELECT id, name FROM user";

// Summed per sale and method, so several refund rows of one method give one figure. The bounds are
// those of kSaleVoids, start included and end left out, so each sale void listed there finds its
// refunds here.
constexpr const char* kRefunds =
    "SELECT r.sale_id, r.method, SUM(r.amount_pesewas) FROM sale s JOIN refund r ON r.sale_id = s.id "
    "WHERE s.voided_at >= ?1 AND s.voided_at < ?2 GROUP BY r.sale_id, r.method";

constexpr const char* kSaleVoids =
    "SELECT s.voided_at, s.id, s.receipt_no, COALESCE(s.voided_by, ''), COALESCE(s.void_reason, ''), "
    "s.total_pesewas FROM sale s WHERE s.voided_at >= ?1 AND s.voided_at < ?2";

// Each: voided_at, void_business_date, voided_by, void_reason, amount, the
// ref, and what the detail is made of. Each reads its range of void dates
// through that date's index; the unary plus keeps the sale id's index,
// under which every collection files as NULL, out of the collections' plan.
constexpr const char* kCollectionVoids =
    "SELECT COALESCE(p.voided_at, ''), p.void_business_date, COALESCE(p.voided_by, ''), "
    "COALESCE(p.void_reason, ''), p.amount_pesewas, COALESCE(p.receipt_no, ''), COALESCE(c.name, ''), "
    "p.method "
    "FROM payment p LEFT JOIN customer c ON c.id = p.customer_id "
    "WHERE p.void_business_date >= ?1 AND p.void_business_date <= ?2 AND +p.sale_id IS NULL";

// The constant empty text fills the place of the receipt number, so one loop can read the ref at
// index 5 for all the money voids. The left join keeps a void whose supplier is not found, with an
// empty name.
constexpr const char* kSupplierPaymentVoids =
    "SELECT COALESCE(p.voided_at, ''), p.void_business_date, COALESCE(p.voided_by, ''), "
    "COALESCE(p.void_reason, ''), p.amount_pesewas, '', COALESCE(s.name, ''), p.method "
    "FROM supplier_payment p LEFT JOIN supplier s ON s.id = p.supplier_id "
    "WHERE p.void_business_date >= ?1 AND p.void_business_date <= ?2";

// The note comes as a ninth column, index 8, behind the eight that the collections also have.
constexpr const char* kExpenseVoids =
    "SELECT COALESCE(e.voided_at, ''), e.void_business_date, COALESCE(e.voided_by, ''), "
    "COALESCE(e.void_reason, ''), e.amount_pesewas, '', COALESCE(c.name, ''), e.method, e.note "
    "FROM expense e LEFT JOIN expense_category c ON c.id = e.category_id "
    "WHERE e.void_business_date >= ?1 AND e.void_business_date <= ?2";

// No name is joined, so the method sits at index 6 and the note at 7, one earlier than for
// expenses; VoidsTx branches on the kind for this.
constexpr const char* kDrawingVoids =
    "SELECT COALESCE(voided_at, ''), void_business_date, COALESCE(voided_by, ''), COALESCE(void_reason, ''), "
    "amount_pesewas, '', method, note FROM drawing "
    "WHERE void_business_date >= ?1 AND void_business_date <= ?2";

constexpr const char* kStockChanges =
    "SELECT m.created_at, m.type, COALESCE(m.created_by, ''), m.reason, m.qty_milli, p.name, v.name "
    "FROM stock_movement m JOIN variant v ON v.id = m.variant_id JOIN product p ON p.id = v.product_id "
    "WHERE m.type IN ('adjustment', 'damage') AND m.created_at >= ?1 AND m.created_at < ?2";

// The left join keeps an override whose entity matches no sale; it is listed with an empty ref.
constexpr const char* kCreditOverrides =
    "SELECT a.created_at, COALESCE(a.user_id, ''), COALESCE(a.after_json, ''), COALESCE(s.receipt_no, '') "
    "FROM audit_log a LEFT JOIN sale s ON s.id = a.entity_id "
    "WHERE a.action = 'sale.credit_override' AND a.created_at >= ?1 AND a.created_at < ?2";

// Pairs a finished row with the time it is ordered by, since the row itself holds only the split
// date and time.
struct Gathered {
  std::string at;  // the stored time: the sort key
  VoidRow row;
};

using Names = std::unordered_map<std::string, std::string>;

// An id that matches no user, such as the empty one a COALESCE puts in for NULL, gives an empty
// name and does not fail the report.
std::string nameOf(const Names& names, const std::string& id) {
  auto it = names.find(id);
  return it == names.end() ? std::string() : it->second;
}

// The credit override's after value: approver_id, limit and balance_after.
// Members that are missing read as empty and zero, others are ignored; a
// value that is not an object, or a member of the wrong type, gives no
// detail at all.
std::string overrideDetail(const std::string& after, const Names& names) {
  // With exceptions turned off, malformed or empty text parses to a discarded value, which is not
  // an object and so ends at the next test.
  const auto j = nlohmann::json::parse(after, nullptr, false);
  if (!j.is_object()) return "";
  std::string approver;
  std::int64_t limit = 0, balance = 0;
  if (auto it = j.find("approver_id"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return "";
    approver = it->get<std::string>();
  }
  for (auto [key, into] : {std::pair{"limit", &limit}, std::pair{"balance_after", &balance}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    // The parser keeps non-negative integers as unsigned, so one above INT64_MAX has to be caught
    // before the signed read: 9223372036854775808 gives no detail. A fraction such as 5.0 is no
    // integer and is refused as well.
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX))
      return "";
    *into = it->get<std::int64_t>();
  }
  return "Approved by " + nameOf(names, approver) + "; limit " + money::Decimal(limit) + "; balance after " +
         money::Decimal(balance);
}

}  // namespace

// Users and refunds are read first because the later loops look things up in them. Each source
// then appends to one list, which is sorted once at the end; a failed read or sum gives up the
// whole report, never a partial one.
Result<std::vector<VoidRow>> VoidsTx(db::Conn& tx, std::string_view from, std::string_view to) {
  const Bounds b = UTCBounds(from, to);
  std::vector<Gathered> out;
  auto query = [&](const char* sql, std::string_view lo, std::string_view hi,
                   std::string_view context) -> Result<std::vector<db::Row>> {
    auto rows = tx.Query(sql, {lo, hi});
    if (!rows) return Fail(QueryError(rows.error(), context));
    return std::move(*rows);
  };

  // All users are loaded once, so that naming the person on each row needs no further query.
  const auto users = tx.Query(kUsers);
  if (!users) return Fail(QueryError(users.error(), "voids report"));
  Names names;
  for (const db::Row& u : *users) names.emplace(u.Text(0), u.Text(1));

  std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>> refunds;
  for (const db::Row& r : TRY(query(kRefunds, b.start, b.end, "voids refunds")))
    refunds[r.Text(0)][r.Text(1)] = TRY(TotalOf(r, 2));

  for (const db::Row& r : TRY(query(kSaleVoids, b.start, b.end, "voids report"))) {
    std::string detail;
    if (auto it = refunds.find(r.Text(1)); it != refunds.end()) {
      // The fixed list sets the order of the parts, which the unordered map would not. With
      // refunds by momo and cash, the cash part comes first and "; " stands between them.
      for (const char* m : {"cash", "momo", "bank"}) {
        auto amount = it->second.find(m);
        if (amount == it->second.end()) continue;
        if (!detail.empty()) detail += "; ";
        detail += std::string(m) + " " + money::Decimal(amount->second);
      }
    }
    const LocalClock at = LocalClockOf(r.Text(0));
    out.push_back({r.Text(0),
                   {at.date, at.time, "sale_void", r.Text(2), nameOf(names, r.Text(3)), r.Text(4), r.Int(5),
                    std::nullopt, std::move(detail)}});
  }

  struct MoneyVoid {
    const char* kind;
    const char* sql;
  };
  // The kind is both the text shown in the row and what selects the column layout below, so a new
  // query must either follow the collections' columns or get its own branch.
  for (const auto& [kind, sql] :
       {MoneyVoid{"collection_void", kCollectionVoids},
        MoneyVoid{"supplier_payment_void", kSupplierPaymentVoids}, MoneyVoid{"expense_void", kExpenseVoids},
        MoneyVoid{"drawing_void", kDrawingVoids}}) {
    const std::string_view k = kind;
    // These queries compare business dates, so they take the range as given, both ends included,
    // and not the instants in b.
    for (const db::Row& r : TRY(query(sql, from, to, "voids report"))) {
      std::string detail;
      if (k == "drawing_void") {
        detail = r.Text(6);  // the method
        // A method of cash with the note "float" reads "cash: float"; without a note the method
        // stands alone.
        if (const std::string note = r.Text(7); !note.empty()) detail += ": " + note;
      } else {
        // For example "Power (cash)", and for an expense with the note "June", "Power (cash):
        // June".
        detail = r.Text(6) + " (" + r.Text(7) + ")";
        if (k == "expense_void")
          if (const std::string note = r.Text(8); !note.empty()) detail += ": " + note;
      }
      // The date is the stored business date while the time comes from the void's instant, so the
      // two need not describe the same calendar day.
      out.push_back({r.Text(0),
                     {r.Text(1), LocalClockOf(r.Text(0)).time, kind, r.Text(5), nameOf(names, r.Text(2)),
                      r.Text(3), r.Int(4), std::nullopt, std::move(detail)}});
    }
  }

  for (const db::Row& r : TRY(query(kStockChanges, b.start, b.end, "voids report"))) {
    std::string detail = r.Text(5);
    // Product "Rice" with variant "5kg" reads "Rice (5kg)"; an unnamed variant adds no empty
    // brackets.
    if (const std::string variant = r.Text(6); !variant.empty()) detail += " (" + variant + ")";
    const LocalClock at = LocalClockOf(r.Text(0));
    // The query admits two types, so the kind is stock_adjustment or stock_damage. The amount
    // stays unset and the quantity is filled, the reverse of the voids above.
    out.push_back({r.Text(0),
                   {at.date, at.time, "stock_" + r.Text(1), "", nameOf(names, r.Text(2)), r.Text(3),
                    std::nullopt, r.Int(4), std::move(detail)}});
  }

  for (const db::Row& r : TRY(query(kCreditOverrides, b.start, b.end, "voids report"))) {
    const LocalClock at = LocalClockOf(r.Text(0));
    // Amount and quantity are both unset, as the limit and balance are told in the detail.
    out.push_back({r.Text(0),
                   {at.date, at.time, "credit_override", r.Text(3), nameOf(names, r.Text(1)), "",
                    std::nullopt, std::nullopt, overrideDetail(r.Text(2), names)}});
  }

  // The order goes by the stored time, compared as text, and not by the date shown. Kind and then
  // ref settle equal times; rows equal in all three keep the order they were gathered in, which
  // the stable sort preserves.
  std::stable_sort(out.begin(), out.end(), [](const Gathered& a, const Gathered& b) {
    if (a.at != b.at) return a.at > b.at;
    if (a.row.kind != b.row.kind) return a.row.kind < b.row.kind;
    return a.row.ref < b.row.ref;
  });
  std::vector<VoidRow> rows;
  rows.reserve(out.size());
  for (Gathered& g : out) rows.push_back(std::move(g.row));
  return rows;
}

// An unset amount or quantity becomes an empty cell, which keeps it apart from a real zero. The
// cells must stay in the order of the header.
csv::Table VoidsCSV(const std::vector<VoidRow>& rows) {
  csv::Table t{{"date", "time", "kind", "ref", "user", "reason", "amount", "qty", "detail"}, {}};
  t.rows.reserve(rows.size());
  for (const VoidRow& r : rows)
    t.rows.push_back({r.date, r.time, r.kind, csv::Text(r.ref), csv::Text(r.user_name), csv::Text(r.reason),
                      r.amount_pesewas ? money::Decimal(*r.amount_pesewas) : "",
                      r.qty_milli ? csv::Milli(*r.qty_milli) : "", csv::Text(r.detail)});
  return t;
}

}  // namespace detail

// The range is checked before any query runs, and all the reads share one snapshot, so a void
// committed meanwhile cannot show up without its refunds.
Result<std::vector<VoidRow>> Service::Voids(std::string_view from, std::string_view to) const {
  TRY(CheckRange(from, to));
  return db::WithSnapshot(pool, [&](db::Conn& tx) { return detail::VoidsTx(tx, from, to); });
}

}  // namespace tavro::reports
