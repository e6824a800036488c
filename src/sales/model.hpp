// The records of selling as the API answers them: a sale with its lines,
// payments and refunds, a day's list of sales, and a held cart.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "httpx/fields.hpp"

namespace tavro::sales {

// One sold line, priced from the catalogue when the sale was made.
struct Line {
  std::string id;
  std::int64_t line_no = 0;  // 1, 2, 3 ... in the order rung up
  std::string variant_id;
  std::string sell_unit_id;
  std::string item_label;  // product name, then " · " and the variant name when it has one
  std::string unit_name;
  std::int64_t factor_milli = 0;       // base thousandths in one unit
  std::int64_t qty_milli_in_unit = 0;  // thousandths of the sell unit
  std::int64_t base_qty_milli = 0;     // thousandths of the base unit
  std::int64_t unit_price_pesewas = 0;
  std::int64_t line_discount_pesewas = 0;
  std::int64_t line_total_pesewas = 0;  // gross less the line discount
  // The average cost per base unit when sold; cleared before a cashier
  // sees the sale, and the JSON key is then left out.
  std::optional<std::int64_t> cost_pesewas_per_base;
};

struct Payment {
  std::string id;
  std::string method;  // cash, momo, bank or credit
  std::int64_t amount_pesewas = 0;
  std::optional<std::string> momo_ref;
};

struct Refund {
  std::string id;
  std::string method;  // cash, momo or bank
  std::int64_t amount_pesewas = 0;
  std::string created_at;  // JSON instant (or the stored text when it does not parse)
  std::string created_by_name;
};

struct Sale {
  std::string id;
  std::string receipt_no;
  std::string business_date;
  std::string cashier_id;
  std::string cashier_name;
  std::optional<std::string> customer_id;
  std::optional<std::string> customer_name;
  std::string status;  // completed or voided
  std::int64_t subtotal_pesewas = 0;
  std::int64_t line_discount_pesewas = 0;
  std::int64_t cart_discount_pesewas = 0;
  std::int64_t total_pesewas = 0;
  std::int64_t tendered_pesewas = 0;
  std::int64_t change_pesewas = 0;
  Instant created_at{};
  std::optional<Instant> voided_at;
  std::optional<std::string> voided_by_name;
  std::optional<std::string> void_reason;
  std::vector<Line> lines;
  std::vector<Payment> payments;
  std::vector<Refund> refunds;
  // Only in the answer of a void that made an inactive customer owe again.
  bool reactivated = false;
  std::int64_t customer_balance_pesewas = 0;
};

// One row of a day's list.
struct SaleSummary {
  std::string id;
  std::string receipt_no;
  std::string business_date;
  std::string cashier_id;
  std::string cashier_name;
  std::optional<std::string> customer_name;
  std::string status;
  std::int64_t total_pesewas = 0;
  Instant created_at{};
  std::int64_t item_count = 0;  // lines, not pieces
  TAVRO_JSON_FIELDS(id, receipt_no, business_date, cashier_id, cashier_name, customer_name, status,
                    total_pesewas, created_at, item_count);
};

// A parked cart. The server never looks inside the payload.
struct HeldCart {
  std::string id;
  std::string cashier_id;
  std::string cashier_name;
  std::string label;
  std::string payload;     // the cart's JSON object, as received
  std::string created_at;  // JSON instant (or the stored text when it does not parse)
};

// The sale as JSON text, keys in the order the API documents, lists never
// null: the bytes of every answer that carries a sale and of the reply kept
// for a repeated request, written without a JSON value in between.
std::string EncodeSale(const Sale& s);
// The same as a JSON value.
nlohmann::ordered_json ToJSON(const Sale& s);
// The reply: the declared fields, in their order.
nlohmann::ordered_json ToJSON(const SaleSummary& s);
// The stored reply of a sale back into the record (the replay of a repeated
// request); fails on a text that EncodeSale did not write.
Result<Sale> SaleFromJSON(std::string_view json);
// The held cart's JSON text, its payload spliced in as it was stored.
std::string HeldCartJSON(const HeldCart& c);

// Clears every line's cost: what a cashier may see of a sale.
void HideCosts(Sale& s);

}  // namespace tavro::sales
