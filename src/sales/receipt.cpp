// A sale's receipt text, laid out for the paper width of the POS settings.
#include "receipt/receipt.hpp"

#include "qty/qty.hpp"
#include "sales/service.hpp"

namespace tavro::sales {

namespace {

receipt::SaleReceipt ReceiptData(const Sale& s, const POSSettings& settings) {
  receipt::SaleReceipt r;
  r.shop_name = settings.shop_name;
  r.shop_phone = settings.shop_phone;
  r.footer = settings.receipt_footer;
  r.receipt_no = s.receipt_no;
  r.cashier_name = s.cashier_name;
  r.customer_name = s.customer_name.value_or("");
  r.at = s.created_at;
  r.lines.reserve(s.lines.size());
  for (const Line& l : s.lines) {
    // The sale's lines carry no gross, so it is rebuilt as discount plus total: 5 + 245 gives 250.
    // A quantity of 2500 in bags reads 2.5 bag.
    r.lines.push_back(receipt::Line{l.item_label, qty::FormatNumber(l.qty_milli_in_unit) + " " + l.unit_name,
                                    l.unit_price_pesewas, l.line_discount_pesewas + l.line_total_pesewas,
                                    l.line_discount_pesewas, l.line_total_pesewas});
  }
  r.subtotal_pesewas = s.subtotal_pesewas;
  // The receipt takes a single discount, so those of the lines and the cart are added: 5 + 40 is
  // 45.
  r.discount_pesewas = s.line_discount_pesewas + s.cart_discount_pesewas;
  r.total_pesewas = s.total_pesewas;
  r.tendered_pesewas = s.tendered_pesewas;
  r.change_pesewas = s.change_pesewas;
  for (const Payment& p : s.payments)
    r.payments.push_back(receipt::Pay{p.method, p.amount_pesewas, p.momo_ref.value_or("")});
  r.voided = s.status == "voided";
  return r;
}

}  // namespace

// Reads the settings at each call, so an old sale comes out with the present shop name, footer and
// paper width. The width goes back with the text because the text was laid out for it.
Result<Service::Receipt> Service::ReceiptOf(const Sale& sale) const {
  const POSSettings settings = TRY(ReadPOSSettings());
  const int width = static_cast<int>(settings.receipt_width);
  return Receipt{receipt::Render(width, ReceiptData(sale, settings)), settings.receipt_width};
}

// A failed read, such as an unknown id, returns before any settings are read.
Result<Service::Receipt> Service::ReceiptFor(std::string_view id) const { return ReceiptOf(TRY(Get(id))); }

}  // namespace tavro::sales
