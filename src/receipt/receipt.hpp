// Receipts as plain text of fixed width: what the web screen shows in a
// preformatted block, the browser prints, and the receipt printer gets. One
// sale (Render) or one customer collection (RenderCollection) becomes that
// text. Pure: the caller fills the record and passes the paper width of the
// point-of-sale settings (58 or 80 mm).
//
// Widths and lengths count code points, not bytes: "GH₵" is three columns.
// Lines are joined with a single line feed, none after the last. Times are
// shown in the local time zone as 05/03/2025 14:07.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.hpp"

namespace tavro::receipt {

// One sold line.
struct Line {
  std::string label;     // the item label (product and variant)
  std::string qty_text;  // the quantity in the sell unit and its name: "1.5 kg"
  std::int64_t unit_price_pesewas = 0;
  std::int64_t gross_pesewas = 0;     // line discount plus line total
  std::int64_t discount_pesewas = 0;  // the line discount
  std::int64_t total_pesewas = 0;     // the line total (not printed)
};

// One payment.
struct Pay {
  std::string method;  // "cash", "momo", "bank" or "credit"
  std::int64_t amount_pesewas = 0;
  std::string ref;  // the mobile-money reference; "" when none
};

struct SaleReceipt {
  std::string shop_name;
  std::string shop_phone;
  std::string receipt_no;
  std::string cashier_name;
  std::string customer_name;          // "" when the sale has no customer
  Instant at;                         // when the sale was made
  std::vector<Line> lines;            // in line order
  std::int64_t subtotal_pesewas = 0;  // the sum of the gross amounts
  std::int64_t discount_pesewas = 0;  // line discounts plus the cart discount
  std::int64_t total_pesewas = 0;
  std::int64_t tendered_pesewas = 0;  // cash tendered
  std::int64_t change_pesewas = 0;
  std::vector<Pay> payments;  // in their stored order
  std::string footer;
  bool voided = false;
};

struct CollectionReceipt {
  std::string shop_name;
  std::string shop_phone;
  std::string receipt_no;
  Instant at;                // when the collection was taken
  std::string cashier_name;  // who took it
  std::string customer_name;
  std::string method;
  std::string momo_ref;  // "" when none
  std::int64_t amount_pesewas = 0;
  std::int64_t balance_after_pesewas = 0;  // the customer's balance right after it
  std::string footer;
  bool voided = false;
};

// The columns of a paper width: 58 mm gives 32, anything else 48.
int Columns(int width_mm);

std::string Render(int width_mm, const SaleReceipt& r);
std::string RenderCollection(int width_mm, const CollectionReceipt& r);

}  // namespace tavro::receipt
