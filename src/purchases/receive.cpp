/*
 * Books a supplier's delivery and reads recorded purchases back, singly or as a list. Receive is
 * the write path: in one transaction it answers a repeated key from the stored reply, validates
 * the request, prices the lines from the catalogue, then writes the purchase, its lines with their
 * stock movements, an optional payment, an audit record and the reply. A refusal at a late step
 * undoes the whole delivery. The reply is built by GetPurchaseTx, which GetPurchase uses too, so
 * both give the same shape. Quantities and unit factors are in thousandths, money in whole
 * pesewas.
 */
#include <nlohmann/json.hpp>
#include <string>

#include "audit/audit.hpp"
#include "cashup/date.hpp"
#include "cashup/lock.hpp"
#include "catalogue/model.hpp"
#include "db/errors.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
#include "httpx/json.hpp"
#include "id/id.hpp"
#include "idem/idem.hpp"
#include "money/money.hpp"
#include "purchases/errors.hpp"
#include "purchases/internal.hpp"
#include "qty/qty.hpp"
#include "stock/errors.hpp"
#include "stock/stock.hpp"
#include "text/text.hpp"

namespace tavro::purchases {
namespace {

// The purchase with its invoice number, note and payment trimmed, or the
// first rule it breaks, in the order the screen shows them.
Result<NewPurchase> validatePurchase(std::string_view today, const NewPurchase& in) {
  NewPurchase p = in;
  // Trimmed before the length checks, so surrounding spaces neither count against the limits nor
  // reach the stored row or the duplicate check in Receive.
  p.invoice_no = text::Trim(in.invoice_no);
  p.note = text::Trim(in.note);
  if (p.lines.empty()) return Fail(ErrNoLines());
  if (p.lines.size() > kLinesMax) return Fail(ErrTooManyLines());
  if (text::Length(p.invoice_no) > kInvoiceMax) return Fail(ErrInvalidInvoice());
  if (text::Length(p.note) > kNoteMax) return Fail(ErrNoteTooLong());
  // Comparing dates as text is right only for the fixed YYYY-MM-DD form, so ValidDate has to come
  // first. Today itself passes.
  if (!cashup::ValidDate(p.purchase_date) || p.purchase_date < std::string_view("2000-01-01") ||
      p.purchase_date > today)
    return Fail(ErrInvalidPurchaseDate());
  for (const NewPurchaseLine& l : p.lines) {
    // Thousandths of the sell unit: 2500 is two and a half boxes. The cap also bounds the product
    // formed in loadLineTx.
    if (l.qty_milli < 1 || l.qty_milli > kQtyMax) return Fail(stock::ErrInvalidQuantity());
    if (l.unit_cost_pesewas < 0 || l.unit_cost_pesewas > kCostMax) return Fail(ErrInvalidCost());
  }
  // ValidatePayment hands back the form to store, so later steps must take the payment from the
  // returned purchase, not from the request.
  if (p.paid) p.paid = TRY(detail::ValidatePayment(*p.paid));
  return p;
}

// One line priced from the catalogue as it stands: the sell unit's factor
// turns the quantity and the cost into base units.
Result<PurchaseLine> loadLineTx(db::Conn& tx, std::int64_t line_no, const NewPurchaseLine& in) {
  // The unit is matched to the variant in the LEFT JOIN, not in WHERE, so a unit of another item
  // still yields a row, with its unit columns null. That tells a mismatched unit from an unknown
  // variant, which yields no row.
  auto row = TRY_WRAP(
      tx.QueryRow(
          "SELECT p.name, v.name, p.base_unit, p.active = 1 AND v.active = 1, u.id, u.name, u.factor_milli, "
          "u.active = 1 FROM variant v JOIN product p ON p.id = v.product_id "
          "LEFT JOIN sell_unit u ON u.id = ? AND u.variant_id = v.id WHERE v.id = ?",
          {in.sell_unit_id, in.variant_id}),
      "load purchase line");
  if (!row) return Fail(stock::ErrVariantNotFound());
  const db::Row& r = *row;
  // Has to precede the reads of columns 5 to 7, which are null too when no unit matched.
  if (r.IsNull(4)) return Fail(ErrUnitMismatch());
  if (!r.Bool(3) || !r.Bool(7)) return Fail(stock::ErrInactive());
  const std::string base_unit = r.Text(2);
  const std::int64_t factor = r.Int(6);
  // Both at most 10^9, so the product fits.
  const std::int64_t scaled = in.qty_milli * factor;
  // The base quantity must come out in whole thousandths. 2500 at factor 12000 gives 30000, thirty
  // pieces; 1500 at factor 1 would give 1.5 thousandths and is refused.
  if (scaled % 1000 != 0) return Fail(ErrTooPrecise());
  const std::int64_t base = scaled / 1000;
  // Goods counted in pieces cannot be split: 100 at factor 12000 gives 1200, or 1.2 pieces, and is
  // refused.
  if (catalogue::IsPiece(base_unit)) TRY(qty::RequireWhole(base));
  // Each figure is rounded from the typed cost, not from the other. One unit of factor 7000 at
  // 1000 totals 1000 but costs 1000 * 1000 / 7000 = 143 per base unit, and 7 * 143 is 1001. The
  // supplier is owed the total; the ledger gets the cost per base unit.
  const auto total = money::MulDivRound(in.qty_milli, in.unit_cost_pesewas, 1000);
  const auto per_base = money::MulDivRound(in.unit_cost_pesewas, 1000, factor);
  if (!total || !per_base) return Fail(stock::ErrAmountTooLarge());
  // A small factor magnifies the cost: 1,000,001 at factor 1 becomes 1,000,001,000 per base unit,
  // past the cap although the typed cost was within it.
  if (*per_base > kCostMax) return Fail(CostTooHigh(base_unit));
  PurchaseLine l;
  l.line_no = line_no;
  l.variant_id = in.variant_id;
  l.sell_unit_id = in.sell_unit_id;
  // Set before the next check because its message names the item. A cost of 2000 at factor
  // 5,000,000 is 0.4 per base unit, which rounds to zero and is refused there.
  l.item_label = catalogue::ItemLabel(r.Text(0), r.Text(1));
  // A cost that rounds to nothing per base unit would book the stock at no
  // value while the supplier is owed the line's total.
  if (in.unit_cost_pesewas > 0 && *per_base == 0) return Fail(CostTooLow(line_no, l.item_label, base_unit));
  l.unit_name = r.Text(5);
  l.factor_milli = factor;
  l.qty_milli = in.qty_milli;
  l.base_qty_milli = base;
  l.unit_cost_pesewas = in.unit_cost_pesewas;
  l.cost_pesewas_per_base = *per_base;
  l.line_total_pesewas = *total;
  return l;
}

// The key must be in the trimmed, lower-cased form that Receive stores; raw invoice text could
// miss a match.
Result<bool> invoiceTakenTx(db::Conn& tx, std::string_view supplier_id, std::string_view key) {
  auto row = TRY_WRAP(tx.QueryRow("SELECT 1 FROM purchase WHERE supplier_id = ? AND invoice_key = ? LIMIT 1",
                                  {supplier_id, key}),
                      "check invoice");
  return row.has_value();
}

Result<std::vector<PurchaseLine>> purchaseLinesTx(db::Conn& tx, std::string_view purchase_id) {
  // The rows fill PurchaseLine by position, so the column order here must follow the order of its
  // fields.
  auto rows = TRY_WRAP(
      tx.Query("SELECT line_no, variant_id, sell_unit_id, item_label, unit_name, factor_milli, qty_milli, "
               "base_qty_milli, "
               "unit_cost_pesewas, cost_pesewas_per_base, line_total_pesewas FROM purchase_line WHERE "
               "purchase_id = ? "
               "ORDER BY line_no",
               {purchase_id}),
      "load purchase lines");
  std::vector<PurchaseLine> out;
  out.reserve(rows.size());
  for (const db::Row& r : rows)
    out.push_back(PurchaseLine{r.Int(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Int(5), r.Int(6),
                               r.Int(7), r.Int(8), r.Int(9), r.Int(10)});
  return out;
}

}  // namespace

// Runs several queries on the caller's connection, which agree with each other only inside a
// transaction or snapshot, as Receive and GetPurchase provide. The balance is the supplier's at
// the time of this read, not at the time of the delivery.
Result<Purchase> detail::GetPurchaseTx(db::Conn& tx, std::string_view id) {
  auto row = TRY_WRAP(
      tx.QueryRow(
          "SELECT p.id, p.supplier_id, s.name, COALESCE(p.supplier_invoice_no, ''), p.purchase_date, "
          "p.business_date, "
          "p.note, p.total_pesewas, p.created_at, COALESCE(u.name, '') FROM purchase p "
          "JOIN supplier s ON s.id = p.supplier_id LEFT JOIN user u ON u.id = p.created_by WHERE p.id = ?",
          {id}),
      "load purchase");
  if (!row) return Fail(ErrPurchaseNotFound());
  const db::Row& r = *row;
  Purchase p;
  p.id = r.Text(0);
  p.supplier_id = r.Text(1);
  p.supplier_name = r.Text(2);
  p.invoice_no = r.Text(3);
  p.purchase_date = r.Text(4);
  p.business_date = r.Text(5);
  p.note = r.Text(6);
  p.total_pesewas = r.Int(7);
  p.created_at = TRY(db::ParseTime(r.Text(8)));
  p.created_by_name = r.Text(9);
  p.balance_after_pesewas = TRY(BalanceTx(tx, p.supplier_id));
  p.lines = TRY(purchaseLinesTx(tx, p.id));
  // The earliest payment tied to the purchase, with the id settling equal times. Voided ones are
  // not filtered out.
  auto paid = TRY_WRAP(
      tx.QueryRow("SELECT id FROM supplier_payment WHERE purchase_id = ? ORDER BY created_at, id LIMIT 1",
                  {p.id}),
      "load paid-now payment");
  if (paid) p.payment = TRY(GetPaymentTx(tx, (paid)->Text(0)));
  return p;
}

Result<Created> Service::Receive(std::string_view key, std::string_view fingerprint, const users::User& actor,
                                 const NewPurchase& in) const {
  TRY(detail::RequireManager(actor));
  if (!idem::ValidKey(key)) return Fail(idem::ErrKeyRequired());
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Created> {
    // Looked up before the day, supplier and invoice checks, so a repeat gets its first reply even
    // if the day has closed since. Further down, its own invoice number would be refused as a
    // duplicate.
    if (auto stored = TRY(idem::LookupTx(tx, key, actor.id, fingerprint))) return Created{stored->body, true};
    // One instant serves the business date, the row times, the payment and the audit record, so
    // they cannot fall on different sides of midnight.
    const Instant now = clock.Now();
    const std::string today = cashup::LocalDate(now);
    // Goods without money may come in on a closed day; money may not.
    if (in.paid) TRY(cashup::EnsureOpenTx(tx, today));
    const NewPurchase p = TRY(validatePurchase(today, in));
    const std::string supplier_name = TRY(detail::ActiveSupplierTx(tx, p.supplier_id));

    // The lines are all priced before the first write. Numbering starts at 1, as the refusal
    // messages show it.
    std::vector<PurchaseLine> lines;
    lines.reserve(p.lines.size());
    std::int64_t total = 0;
    for (std::size_t i = 0; i < p.lines.size(); ++i) {
      lines.push_back(TRY(loadLineTx(tx, static_cast<std::int64_t>(i + 1), p.lines[i])));
      if (__builtin_add_overflow(total, lines.back().line_total_pesewas, &total))
        return Fail(stock::ErrAmountTooLarge());
    }
    if (p.paid && p.paid->amount_pesewas > total) return Fail(ErrExceedsTotal());
    // What the shop owes this supplier must stay within the money range.
    std::int64_t owed = 0;
    // The purchase is not inserted yet, so its total is added by hand; after the insert BalanceTx
    // would already count it.
    if (__builtin_add_overflow(TRY(BalanceTx(tx, p.supplier_id)), total, &owed) || !money::InRange(owed))
      return Fail(stock::ErrAmountTooLarge());

    // Case is folded, so INV-7 and inv-7 from one supplier are the same invoice. A blank number
    // skips the check, so deliveries without one can repeat.
    const std::string invoice_key = text::Lower(p.invoice_no);
    if (!invoice_key.empty() && TRY(invoiceTakenTx(tx, p.supplier_id, invoice_key)))
      return Fail(DuplicateInvoice(p.invoice_no, supplier_name));

    const std::string purchase_id = id::New();
    const std::string at = db::FormatTime(now);
    // The error is kept for inspection instead of being passed on at once, so that a uniqueness
    // failure can become the duplicate-invoice answer.
    auto inserted = tx.Exec(
        "INSERT INTO purchase (id, supplier_id, supplier_invoice_no, invoice_key, purchase_date, "
        "business_date, "
        "total_pesewas, note, created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {purchase_id, p.supplier_id, db::NullString(p.invoice_no), db::NullString(invoice_key),
         p.purchase_date, today, total, p.note, at, db::NullString(actor.id)});
    if (!inserted) {
      // Another receiving of the same invoice committed since the check.
      if (db::IsUniqueViolation(inserted.error())) return Fail(DuplicateInvoice(p.invoice_no, supplier_name));
      return Fail(Wrap(inserted.error(), "insert purchase"));
    }

    const std::string reason = "Received from " + supplier_name;
    for (const PurchaseLine& l : lines) {
      TRY_WRAP(
          tx.Exec(
              "INSERT INTO purchase_line (id, purchase_id, line_no, variant_id, sell_unit_id, item_label, "
              "unit_name, factor_milli, qty_milli, base_qty_milli, unit_cost_pesewas, "
              "cost_pesewas_per_base, line_total_pesewas, created_at, created_by) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {id::New(), purchase_id, l.line_no, l.variant_id, l.sell_unit_id, l.item_label, l.unit_name,
               l.factor_milli, l.qty_milli, l.base_qty_milli, l.unit_cost_pesewas, l.cost_pesewas_per_base,
               l.line_total_pesewas, at, db::NullString(actor.id)}),
          "insert purchase line");
      // The ledger works in base units: 2.5 boxes of 12 at 6000 a box go in as 30000 at 500. If it
      // refuses a movement, rows are already written and the rollback has to remove them.
      TRY(stock.RecordTx(tx, actor.id,
                         stock::MovementInput{.variant_id = l.variant_id,
                                              .qty_milli = l.base_qty_milli,
                                              .type = std::string(stock::kPurchase),
                                              .ref_type = "purchase",
                                              .ref_id = purchase_id,
                                              .cost_pesewas_per_base = l.cost_pesewas_per_base,
                                              .reason = reason}));
    }
    if (p.paid) TRY(detail::InsertPaymentTx(tx, actor.id, p.supplier_id, purchase_id, *p.paid, now));
    // Each sum of the balance must stay exact too, not only the balance.
    if (!money::InRange(TRY(BalanceTx(tx, p.supplier_id)))) return Fail(stock::ErrAmountTooLarge());

    // Read back after the payment went in, so the reply's balance already has it deducted.
    const Purchase reply = TRY(detail::GetPurchaseTx(tx, purchase_id));
    nlohmann::ordered_json lines_json = nlohmann::ordered_json::array();
    for (const PurchaseLine& l : reply.lines) lines_json.push_back(ToJSON(l));
    // Stays JSON null when nothing was paid, so the audit record carries the key either way.
    nlohmann::ordered_json paid_now = nullptr;
    if (reply.payment)
      paid_now = {{"id", reply.payment->id},
                  {"method", reply.payment->method},
                  {"amount_pesewas", reply.payment->amount_pesewas},
                  {"momo_ref", reply.payment->momo_ref}};
    const nlohmann::ordered_json after = {{"supplier_id", p.supplier_id},
                                          {"invoice_no", p.invoice_no},
                                          {"purchase_date", p.purchase_date},
                                          {"total_pesewas", total},
                                          {"lines", std::move(lines_json)},
                                          {"paid_now", std::move(paid_now)},
                                          {"balance_after_pesewas", reply.balance_after_pesewas}};
    TRY(audit::Record(tx, {.user_id = actor.id,
                           .action = "purchase.receive",
                           .entity = "purchase",
                           .entity_id = purchase_id,
                           .after = &after,
                           .at = now}));
    std::string body = httpx::EncodeJSON(ToJSON(reply));
    // Stored in the same transaction as the goods, so a refused delivery leaves its key unused and
    // can be sent again under it. The stored text is the very text returned, which makes a replay
    // identical.
    TRY(idem::StoreTx(tx, key, actor.id, 201, fingerprint, body, now));
    return Created{std::move(body), false};
  });
}

// One snapshot covers the queries of GetPurchaseTx, so balance, lines and payment cannot come from
// different moments.
Result<Purchase> Service::GetPurchase(std::string_view id) const {
  return db::WithSnapshot(pool, [&](db::Conn& c) { return detail::GetPurchaseTx(c, id); });
}

// An empty argument means no filter, except that leaving out both dates sets a start date. An
// unknown supplier or a `from` after `to` gives an empty list, not an error.
Result<std::vector<PurchaseSummary>> Service::ListPurchases(std::string_view supplier_id,
                                                            std::string_view from,
                                                            std::string_view to) const {
  if (!from.empty() && !cashup::ValidDate(from)) return Fail(ErrInvalidDate());
  if (!to.empty() && !cashup::ValidDate(to)) return Fail(ErrInvalidDate());
  // Without dates the list is bounded: it grows with every delivery, and
  // the screen asks for older ones by date.
  std::string since(from);
  // Both ends count, hence the minus one: on 2026-03-05 the list starts 365 days earlier, on
  // 2025-03-05. With `to` alone the start stays open.
  if (from.empty() && to.empty())
    since = cashup::FormatDate(
        std::chrono::year_month_day(cashup::Today(clock.Now()) - std::chrono::days(kDefaultListDays - 1)));
  // Payments and lines are added up in subqueries because joining both would multiply them: two
  // payments and three lines would make six rows. WHERE 1 lets each filter start with AND.
  std::string sql =
      "SELECT p.id, p.supplier_id, s.name, COALESCE(p.supplier_invoice_no, ''), p.purchase_date, "
      "p.business_date, "
      "p.total_pesewas, "
      "(SELECT COALESCE(SUM(sp.amount_pesewas), 0) FROM supplier_payment sp WHERE sp.purchase_id = p.id AND "
      "sp.voided_at IS NULL), "
      "(SELECT COUNT(*) FROM purchase_line l WHERE l.purchase_id = p.id), p.created_at "
      "FROM purchase p JOIN supplier s ON s.id = p.supplier_id WHERE 1";
  std::vector<db::Arg> args;
  if (!supplier_id.empty()) {
    sql += " AND p.supplier_id = ?";
    args.emplace_back(supplier_id);
  }
  if (!since.empty()) {
    sql += " AND p.purchase_date >= ?";
    args.emplace_back(since);
  }
  if (!to.empty()) {
    sql += " AND p.purchase_date <= ?";
    args.emplace_back(to);
  }
  // Purchases of one date go by time entered, and the id keeps the order fixed when those times
  // are equal too.
  sql += " ORDER BY p.purchase_date DESC, p.created_at DESC, p.id DESC";
  auto listed = db::WithSnapshot(pool, [&](db::Conn& c) -> Result<std::vector<PurchaseSummary>> {
    const auto rows = TRY(c.Query(sql, args));
    std::vector<PurchaseSummary> out;
    out.reserve(rows.size());
    // Filled by position as well: the SELECT list must keep the field order of PurchaseSummary.
    for (const db::Row& r : rows)
      out.push_back(PurchaseSummary{r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Text(5),
                                    r.Int(6), r.Int(7), r.Int(8), TRY(db::ParseTime(r.Text(9)))});
    return out;
  });
  if (!listed) return Fail(Wrap(listed.error(), "list purchases"));
  return listed;
}

}  // namespace tavro::purchases
