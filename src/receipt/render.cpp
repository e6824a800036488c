/*
 * Turns a filled sale or collection record into the finished receipt text. Each entry point
 * chooses the column count, creates a Page and adds lines to it, with top and bottom supplying the
 * parts both kinds share. Page only appends, so the order of the calls is the order on paper.
 * Amounts are formatted as the record gives them; no totals are computed or checked here.
 */
#include "base/local_time.hpp"
#include "money/money.hpp"
#include "receipt/layout.hpp"
#include "receipt/receipt.hpp"
#include "text/text.hpp"

namespace tavro::receipt {

namespace {

constexpr const char* kVoided = "*** VOIDED ***";

// The receipt's lines as they are made.
class Page {
 public:
  explicit Page(int w) : w_(w) {}
  int width() const { return w_; }

  void add(std::string line) { lines_.push_back(std::move(line)); }
  // An empty list adds nothing, which is how an empty footer leaves no blank line.
  void add(std::vector<std::string> lines) {
    for (std::string& l : lines) lines_.push_back(std::move(l));
  }
  void rule() { add(std::string(static_cast<std::size_t>(w_), '-')); }
  void wrapped(std::string_view text) { add(Wrap(text, w_)); }
  void centred(std::string_view text) {
    for (const std::string& l : Wrap(text, w_)) add(Centre(l, w_));
  }
  void pair(std::string_view left, std::string_view right) { add(TwoCol(left, right, w_)); }

  // Joined with line feeds; text that is not UTF-8 is made so.
  std::string text() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i > 0) out += '\n';
      out += lines_[i];
    }
    // Repairing the joined text once covers every field, whichever one brought the bad bytes.
    return text::ToValidUTF8(out);
  }

 private:
  int w_;
  std::vector<std::string> lines_;
};

// Seconds are cut off, not rounded: 14:07:30 prints as 14:07.
std::string when(Instant t) { return FormatLocal(t, "%d/%m/%Y %H:%M"); }

// What both receipts begin with: the voided banner, the shop, the number
// and time, and the cashier.
void top(Page& p, bool voided, std::string_view shop_name, std::string_view shop_phone, std::string numbered,
         Instant at, std::string_view cashier) {
  if (voided) p.add(Centre(kVoided, p.width()));
  p.add(Header(shop_name, shop_phone, p.width()));
  // "Receipt 250305-0001" takes 19 columns and the time 16, so with a blank they need 36: one line
  // at 48 columns, two at 32.
  p.pair(numbered, when(at));
  p.wrapped("Cashier: " + std::string(cashier));
}

// What both end with: the rule, the footer, and the banner again.
void bottom(Page& p, bool voided, std::string_view footer) {
  p.rule();
  p.centred(footer);
  if (voided) p.add(Centre(kVoided, p.width()));
}

}  // namespace

int Columns(int width_mm) { return width_mm == 58 ? 32 : 48; }

std::string Render(int width_mm, const SaleReceipt& r) {
  Page p(Columns(width_mm));
  top(p, r.voided, r.shop_name, r.shop_phone, "Receipt " + r.receipt_no, r.at, r.cashier_name);
  if (!r.customer_name.empty()) p.wrapped("Customer: " + r.customer_name);
  p.rule();
  for (const Line& l : r.lines) {
    p.wrapped(l.label);
    // The indent survives wrapping on the first line only; continuation lines start at the left
    // edge.
    p.pair("  " + l.qty_text + " x " + money::FormatPlain(l.unit_price_pesewas),
           money::FormatPlain(l.gross_pesewas));
    if (l.discount_pesewas > 0) p.pair("  less discount", "-" + money::FormatPlain(l.discount_pesewas));
  }
  p.rule();
  p.pair("Subtotal", money::FormatPlain(r.subtotal_pesewas));
  if (r.discount_pesewas > 0) p.pair("Discount", "-" + money::FormatPlain(r.discount_pesewas));
  // Only this line carries the currency sign; the other sale amounts are plain.
  p.pair("TOTAL", money::Format(r.total_pesewas));
  for (const Pay& pay : r.payments)
    p.pair(PayName(pay.method, pay.ref), money::FormatPlain(pay.amount_pesewas));
  // Change decides both lines, so an exact payment prints neither, even though a tendered amount
  // is recorded.
  if (r.change_pesewas > 0) {
    p.pair("Tendered", money::FormatPlain(r.tendered_pesewas));
    p.pair("Change", money::FormatPlain(r.change_pesewas));
  }
  bottom(p, r.voided, r.footer);
  return p.text();
}

std::string RenderCollection(int width_mm, const CollectionReceipt& r) {
  Page p(Columns(width_mm));
  top(p, r.voided, r.shop_name, r.shop_phone, "Payment " + r.receipt_no, r.at, r.cashier_name);
  // Printed even without a name, unlike on a sale; wrapping then drops the trailing blank and
  // leaves "Customer:".
  p.wrapped("Customer: " + r.customer_name);
  p.rule();
  p.pair(PayName(r.method, r.momo_ref), money::Format(r.amount_pesewas));
  p.pair("Balance now", money::Format(r.balance_after_pesewas));
  bottom(p, r.voided, r.footer);
  return p.text();
}

}  // namespace tavro::receipt
