// History: a variant's movements page by page, newest first, with the on
// hand after each.
#include <string>

#include "db/time.hpp"
#include "stock/errors.hpp"
#include "stock/stock.hpp"

namespace tavro::stock {

namespace {

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 500;

std::int64_t clampLimit(std::int64_t limit) {
  if (limit == 0) return kDefaultLimit;
  if (limit < 0) return 1;
  return limit > kMaxLimit ? kMaxLimit : limit;
}

// The balance after a movement is the sum of the variant's ledger up to and
// including it. Rather than summing up to every row, the query sums once up
// to the newest row of the page (everything before the cursor) and walks
// down the page subtracting the newer rows, so a page costs one pass over
// the older part of the ledger, in index order, however deep it lies.
constexpr std::string_view kHead =
    "WITH page AS MATERIALIZED ("
    " SELECT id, qty_milli, type, ref_type, ref_id, cost_pesewas_per_base, reason, created_at, created_by"
    " FROM stock_movement WHERE variant_id = ?1";
constexpr std::string_view kBeforeCursor = " AND (created_at, id) < (?3, ?4)";
constexpr std::string_view kPageEnd =
    " ORDER BY created_at DESC, id DESC LIMIT ?2"
    "), upto AS ("
    " SELECT COALESCE(SUM(qty_milli), 0) AS total FROM stock_movement WHERE variant_id = ?1";
constexpr std::string_view kTail =
    ")"
    " SELECT p.id, p.qty_milli, p.type, p.ref_type, p.ref_id, p.cost_pesewas_per_base, p.reason,"
    " p.created_at, p.created_by, COALESCE(u.name, ''),"
    " upto.total - COALESCE(SUM(p.qty_milli) OVER (ORDER BY p.created_at DESC, p.id DESC"
    "   ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0)"
    " FROM page p CROSS JOIN upto LEFT JOIN user u ON u.id = p.created_by"
    " ORDER BY p.created_at DESC, p.id DESC";

std::string historyQuery(bool with_cursor) {
  std::string q(kHead);
  if (with_cursor) q += kBeforeCursor;
  q += kPageEnd;
  if (with_cursor) q += kBeforeCursor;
  q += kTail;
  return q;
}

}  // namespace

Result<std::vector<Movement>> Service::History(std::string_view variant_id, std::string_view before,
                                               std::int64_t limit) const {
  auto lease = TRY(pool.Borrow());
  db::Conn& c = *lease;
  auto variant = TRY(c.QueryRow("SELECT 1 FROM variant WHERE id = ?", {variant_id}));
  if (!variant) return Fail(ErrVariantNotFound());
  limit = clampLimit(limit);

  std::string cursor_time;
  if (!before.empty()) {
    auto cursor = TRY(c.QueryRow("SELECT created_at FROM stock_movement WHERE id = ? AND variant_id = ?",
                                 {before, variant_id}));
    if (!cursor) return Fail(ErrMovementNotFound());
    cursor_time = cursor->Text(0);
  }

  static const std::string kFirstPage = historyQuery(false);
  static const std::string kLaterPage = historyQuery(true);
  auto rows = TRY_WRAP(before.empty() ? c.Query(kFirstPage, {variant_id, limit})
                                      : c.Query(kLaterPage, {variant_id, limit, cursor_time, before}),
                       "movement history");

  std::vector<Movement> out;
  out.reserve(rows.size());
  for (const db::Row& r : rows) {
    Movement m;
    m.id = r.Text(0);
    m.variant_id = std::string(variant_id);
    m.qty_milli = r.Int(1);
    m.type = r.Text(2);
    m.ref_type = r.OptText(3);
    m.ref_id = r.OptText(4);
    m.cost_pesewas_per_base = r.Int(5);
    m.reason = r.Text(6);
    m.created_at = TRY(db::ParseTime(r.Text(7)));
    m.created_by = r.OptText(8);
    m.created_by_name = r.Text(9);
    m.balance_after_milli = r.Int(10);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace tavro::stock
