// Ringing up a sale: one immediate transaction from the key look-up to the
// stored reply, so a refused sale leaves nothing behind (no receipt number,
// movement, allocation, audit entry or key) and a repeat answers the first
// reply. Sales made at once at several tills share their commits
// (db::SharedTx): each is answered as if they had been made one after
// another, once the commit that keeps it is done.
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "cashup/cashup.hpp"
#include "catalogue/model.hpp"
#include "customers/errors.hpp"
#include "db/shared_tx.hpp"
#include "db/time.hpp"
#include "decimal/div.hpp"
#include "httpx/json.hpp"
#include "id/id.hpp"
#include "idem/idem.hpp"
#include "money/money.hpp"
#include "qty/qty.hpp"
#include "receiptno/receiptno.hpp"
#include "sales/errors.hpp"
#include "sales/pricing.hpp"
#include "sales/service.hpp"
#include "stock/stock.hpp"
#include "text/text.hpp"
#include "users/approval.hpp"

namespace tavro::sales {

namespace {

using nlohmann::ordered_json;

constexpr std::size_t kMaxLines = 200;
constexpr std::size_t kMaxPayments = 10;
constexpr std::int64_t kMaxTender = 1'000'000'000;
constexpr std::int64_t kMaxQty = 1'000'000'000;
constexpr std::size_t kMaxMomoRef = 40;

bool KnownMethod(std::string_view m) { return m == "cash" || m == "momo" || m == "bank" || m == "credit"; }

Result<void> ValidateShape(const NewSale& in) {
  if (in.lines.empty()) return Fail(ErrEmptyCart());
  if (in.lines.size() > kMaxLines) return Fail(ErrTooManyLines());
  if (in.payments.size() > kMaxPayments) return Fail(ErrTooManyPayments());
  if (in.cash_tendered_pesewas < 0) return Fail(ErrNegativeTender());
  if (in.cash_tendered_pesewas > kMaxTender) return Fail(ErrTenderTooLarge());
  for (const NewLine& l : in.lines) {
    if (l.qty_milli < 1 || l.qty_milli > kMaxQty) return Fail(ErrInvalidQuantity());
  }
  for (const NewPayment& p : in.payments) {
    if (!KnownMethod(p.method)) return Fail(ErrInvalidMethod());
    if (p.method == "credit" && in.customer_id.empty()) return Fail(ErrCreditNeedsCustomer());
    if (p.amount_pesewas < 1) return Fail(ErrInvalidPayment());
    const std::string ref = text::Trim(p.momo_ref);
    if (!ref.empty() && (p.method != "momo" || text::Length(ref) > kMaxMomoRef || text::HasControl(ref)))
      return Fail(ErrInvalidMomoRef());
  }
  return {};
}

// One cart line priced from the catalogue as it stands, with the stock
// figures the ledger checks its movement against.
struct LoadedLine {
  Line line;
  stock::VariantStock stock;
};

Result<LoadedLine> LoadLineTx(db::Conn& tx, const NewLine& in) {
  auto row = TRY_WRAP(tx.QueryRow("SELECT p.name, v.name, p.base_unit, p.active = 1 AND v.active = 1, u.id, "
                                  "u.name, u.factor_milli, u.price_pesewas, u.active = 1, v.on_hand_milli, "
                                  "v.avg_cost_pesewas_per_base, p.allow_negative_stock "
                                  "FROM variant v JOIN product p ON p.id = v.product_id "
                                  "LEFT JOIN sell_unit u ON u.id = ? AND u.variant_id = v.id WHERE v.id = ?",
                                  {in.sell_unit_id, in.variant_id}),
                      "load sale line");
  if (!row) return Fail(ErrVariantNotFound());
  const db::Row& r = *row;
  if (r.IsNull(4)) return Fail(ErrUnitMismatch());
  if (!r.Bool(3) || !r.Bool(8)) return Fail(ErrInactive());
  const std::int64_t factor = r.Int(6);
  const decimal::Int128 scaled = static_cast<decimal::Int128>(in.qty_milli) * factor;
  if (scaled % 1000 != 0) return Fail(ErrTooPrecise());
  const decimal::Int128 base = scaled / 1000;
  if (base > std::numeric_limits<std::int64_t>::max()) return Fail(ErrAmountTooLarge());
  if (catalogue::IsPiece(r.Text(2))) TRY(qty::RequireWhole(static_cast<std::int64_t>(base)));
  LoadedLine out;
  out.stock = stock::VariantStock{r.Int(9), r.Int(10), r.Text(2), r.Bool(11), r.Bool(3)};
  Line& l = out.line;
  l.variant_id = in.variant_id;
  l.sell_unit_id = in.sell_unit_id;
  l.item_label = catalogue::ItemLabel(r.Text(0), r.Text(1));
  l.unit_name = r.Text(5);
  l.factor_milli = factor;
  l.qty_milli_in_unit = in.qty_milli;
  l.base_qty_milli = static_cast<std::int64_t>(base);
  l.unit_price_pesewas = r.Int(7);
  l.line_discount_pesewas = in.line_discount_pesewas;
  return out;
}

// The role's discount limit; none means no limit, which only the owner may
// have.
std::optional<std::int64_t> CapFor(users::Role role, bool signed_in, const DiscountCaps& caps) {
  if (!signed_in) return 0;
  switch (role) {
    case users::Role::Owner:
      return caps.owner;
    case users::Role::Manager:
      return caps.manager.value_or(0);
    case users::Role::Cashier:
      return caps.cashier.value_or(0);
  }
  return 0;
}

struct Settlement {
  std::int64_t tendered = 0;
  std::int64_t change = 0;
};

Result<Settlement> Settle(std::int64_t total, const NewSale& in) {
  std::int64_t sum = 0, cash = 0;
  for (const NewPayment& p : in.payments) {
    if (__builtin_add_overflow(sum, p.amount_pesewas, &sum)) return Fail(ErrAmountTooLarge());
    if (p.method == "cash") cash += p.amount_pesewas;  // bounded by sum
  }
  if (sum != total) return Fail(ErrPaymentMismatch());
  if (in.cash_tendered_pesewas == 0) return Settlement{cash, 0};
  if (cash == 0) return Fail(ErrTenderWithoutCash());
  if (in.cash_tendered_pesewas < cash) return Fail(ErrTenderShort());
  return Settlement{in.cash_tendered_pesewas, in.cash_tendered_pesewas - cash};
}

// Present only when an approval let the sale past the customer's limit.
struct CreditOverride {
  std::string approver_id;
  std::int64_t limit = 0;
  std::int64_t balance_after = 0;
};

struct CreditCheck {
  std::string customer_name;
  std::optional<CreditOverride> override_;
};

Result<CreditCheck> CheckCreditTx(const Service& svc, db::Conn& tx, const users::User& user, Instant now,
                                  const NewSale& in) {
  if (!svc.customers) return Fail(customers::ErrCustomerNotFound());
  CreditInfo info = TRY(svc.customers->CreditCheckTx(tx, in.customer_id));
  if (!info.active) return Fail(customers::ErrCustomerInactive());
  CreditCheck out{std::move(info.name), std::nullopt};
  std::int64_t credit = 0;
  for (const NewPayment& p : in.payments) {
    if (p.method == "credit") credit += p.amount_pesewas;  // bounded by the settled sum
  }
  if (credit == 0) return out;
  // With or without a limit, a balance past the money range is refused.
  std::int64_t needed = 0;
  if (__builtin_add_overflow(info.balance_pesewas, credit, &needed) || !money::InRange(needed))
    return Fail(ErrAmountTooLarge());
  if (!info.limit_pesewas || *info.limit_pesewas >= needed) return out;
  if (in.credit_approval.empty()) {
    return Fail(CreditLimitExceeded(out.customer_name, info.balance_pesewas, *info.limit_pesewas, credit));
  }
  const std::string scope = in.customer_id + ":" + std::to_string(credit);
  std::string approver = TRY(
      users::ConsumeApprovalTx(tx, in.credit_approval, users::kPurposeCreditOverLimit, scope, user.id, now));
  out.override_ = CreditOverride{std::move(approver), *info.limit_pesewas, needed};
  return out;
}

// The user's name as a read of the sale joins it: "" for a user not on file.
Result<std::string> ActorNameTx(db::Conn& tx, std::string_view user_id) {
  auto row = TRY_WRAP(tx.QueryRow("SELECT COALESCE((SELECT name FROM user WHERE id = ?), '')", {user_id}),
                      "load cashier name");
  return row ? std::string(row->Text(0)) : std::string();
}

}  // namespace

Result<Created> Service::Create(std::string_view key, std::string_view hash, const users::User& user,
                                const NewSale& in) const {
  if (!idem::ValidKey(key)) return Fail(idem::ErrKeyRequired());
  return sales_tx->Run([&](db::Conn& tx) -> Result<Created> {
    if (auto stored = TRY(idem::LookupTx(tx, key, user.id, hash))) {
      Sale sale = TRY(SaleFromJSON(stored->body));
      return Created{std::move(sale), true, std::move(stored->body)};
    }

    const Instant now = clock.Now();
    const std::string date = cashup::LocalDate(now);
    TRY(cashup::EnsureOpenTx(tx, date));
    TRY(ValidateShape(in));

    std::vector<Line> lines;
    std::vector<stock::VariantStock> stocks;
    std::vector<PriceLine> prices;
    lines.reserve(in.lines.size());
    stocks.reserve(in.lines.size());
    prices.reserve(in.lines.size());
    for (const NewLine& nl : in.lines) {
      LoadedLine loaded = TRY(LoadLineTx(tx, nl));
      prices.push_back(PriceLine{nl.qty_milli, loaded.line.unit_price_pesewas, nl.line_discount_pesewas});
      lines.push_back(std::move(loaded.line));
      stocks.push_back(std::move(loaded.stock));
    }
    const Totals totals = TRY(ComputeTotals(prices, in.cart_discount_pesewas));
    const DiscountCaps caps = TRY(DiscountCapsTx(tx));
    TRY(CheckDiscountCap(CapFor(user.role, !user.id.empty(), caps), totals));
    if (totals.total_pesewas != in.expected_total_pesewas) return Fail(ErrPriceChanged());
    const Settlement paid = TRY(Settle(totals.total_pesewas, in));
    std::optional<CreditCheck> credit;
    if (!in.customer_id.empty()) credit = TRY(CheckCreditTx(*this, tx, user, now, in));

    const std::string receipt_no = TRY(receiptno::NextTx(tx, date));
    const std::string sale_id = id::New();
    const std::string at = db::FormatTime(now);
    // The answer is put together from what is written here rather than
    // read back: the same record GetTx would read, without its queries.
    Sale sale;
    sale.id = sale_id;
    sale.receipt_no = receipt_no;
    sale.business_date = date;
    sale.cashier_id = user.id;
    sale.cashier_name = TRY(ActorNameTx(tx, user.id));
    if (credit) {
      sale.customer_id = in.customer_id;
      sale.customer_name = credit->customer_name;
    }
    sale.status = "completed";
    sale.subtotal_pesewas = totals.subtotal_pesewas;
    sale.line_discount_pesewas = totals.line_discount_pesewas;
    sale.cart_discount_pesewas = totals.cart_discount_pesewas;
    sale.total_pesewas = totals.total_pesewas;
    sale.tendered_pesewas = paid.tendered;
    sale.change_pesewas = paid.change;
    sale.created_at = TRY(db::ParseTime(at));
    TRY_WRAP(
        tx.Exec("INSERT INTO sale (id, receipt_no, business_date, cashier_id, subtotal_pesewas, "
                "line_discount_pesewas, cart_discount_pesewas, total_pesewas, tendered_pesewas, "
                "change_pesewas, status, customer_id, created_at, created_by) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'completed', ?, ?, ?)",
                {sale_id, receipt_no, date, user.id, totals.subtotal_pesewas, totals.line_discount_pesewas,
                 totals.cart_discount_pesewas, totals.total_pesewas, paid.tendered, paid.change,
                 db::NullString(in.customer_id), at, db::NullString(user.id)}),
        "insert sale");

    for (std::size_t i = 0; i < lines.size(); ++i) {
      Line& l = lines[i];
      stock::MovementInput mv;
      mv.variant_id = l.variant_id;
      mv.qty_milli = -l.base_qty_milli;
      mv.type = std::string(stock::kSale);
      mv.ref_type = "sale";
      mv.ref_id = sale_id;
      // The figures read with the line hold until a line before this one
      // moves the same variant; then the ledger reads them again.
      const bool moved_before = std::any_of(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i),
                                            [&](const Line& e) { return e.variant_id == l.variant_id; });
      auto moved = stock.RecordTx(
          tx, user.id, mv, {.actor_name = sale.cashier_name, .variant = moved_before ? nullptr : &stocks[i]});
      if (!moved) {
        const apperr::Error* app = moved.error().App();
        if (app && app->code == stock::kInsufficientStock)
          return Fail(InsufficientStock(l.item_label, app->message));
        return Fail(moved.error());
      }
      l.id = id::New();
      l.line_no = static_cast<std::int64_t>(i + 1);
      l.line_total_pesewas = totals.line_total_pesewas[i];
      l.cost_pesewas_per_base = moved->cost_pesewas_per_base;
      TRY_WRAP(
          tx.Exec("INSERT INTO sale_line (id, sale_id, line_no, variant_id, sell_unit_id, item_label, "
                  "unit_name, factor_milli, qty_milli_in_unit, base_qty_milli, unit_price_pesewas, "
                  "line_discount_pesewas, line_total_pesewas, cost_pesewas_per_base_snapshot, created_at, "
                  "created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  {l.id, sale_id, l.line_no, l.variant_id, l.sell_unit_id, l.item_label, l.unit_name,
                   l.factor_milli, l.qty_milli_in_unit, l.base_qty_milli, l.unit_price_pesewas,
                   l.line_discount_pesewas, l.line_total_pesewas, *l.cost_pesewas_per_base, at,
                   db::NullString(user.id)}),
          "insert sale line");
    }

    sale.lines = std::move(lines);

    for (const NewPayment& p : in.payments) {
      Payment& paid_by = sale.payments.emplace_back();
      paid_by.id = id::New();
      paid_by.method = p.method;
      paid_by.amount_pesewas = p.amount_pesewas;
      if (std::string ref = text::Trim(p.momo_ref); !ref.empty()) paid_by.momo_ref = std::move(ref);
      TRY_WRAP(tx.Exec("INSERT INTO payment (id, sale_id, method, amount_pesewas, momo_ref, business_date, "
                       "created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                       {paid_by.id, sale_id, p.method, p.amount_pesewas, paid_by.momo_ref, date, at,
                        db::NullString(user.id)}),
               "insert payment");
    }

    if (!in.customer_id.empty()) TRY(customers->ApplyUnallocatedTx(tx, user.id, in.customer_id, now));
    // The balance stays exact only while each of its sums does: credit that
    // takes one past the range on the way is refused here, before anything
    // is kept.
    const auto on_credit = [](const NewPayment& p) { return p.method == "credit"; };
    if (!in.customer_id.empty() && std::any_of(in.payments.begin(), in.payments.end(), on_credit)) {
      const std::int64_t after = TRY(customers->CreditCheckTx(tx, in.customer_id)).balance_pesewas;
      if (!money::InRange(after)) return Fail(ErrAmountTooLarge());
    }

    const ordered_json created{{"receipt_no", receipt_no}, {"total", totals.total_pesewas}};
    TRY(audit::Record(tx, {.user_id = user.id,
                           .action = "sale.create",
                           .entity = "sale",
                           .entity_id = sale_id,
                           .after = &created,
                           .at = now}));
    if (credit && credit->override_) {
      const CreditOverride& ov = *credit->override_;
      const ordered_json over{{"approver_id", ov.approver_id},
                              {"customer_id", in.customer_id},
                              {"limit", ov.limit},
                              {"balance_after", ov.balance_after}};
      TRY(audit::Record(tx, {.user_id = user.id,
                             .action = "sale.credit_override",
                             .entity = "sale",
                             .entity_id = sale_id,
                             .after = &over,
                             .at = now}));
    }

    std::string reply = EncodeSale(sale);
    TRY(idem::StoreTx(tx, key, user.id, 201, hash, reply, now));
    return Created{std::move(sale), false, std::move(reply)};
  });
}

}  // namespace tavro::sales
