// Purchasing's request records, as JSON bodies carry them and as the service
// takes them. A key left out of a body leaves the zero value; they decode
// strictly through httpx (an unknown key is `bad_json`).
//
// This header brings in the JSON decoder: include it where requests are
// built or decoded, not from other headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "httpx/fields.hpp"

namespace tavro::purchases {

// The body of creating and updating a supplier.
struct SupplierBody {
  std::string name;
  std::string phone;  // a missing phone is empty
  TAVRO_JSON_FIELDS(name, phone)
};

// Money paid to a supplier: on its own, or with a purchase as its `paid`.
struct NewSupplierPayment {
  std::string method;  // cash, momo or bank
  std::int64_t amount_pesewas = 0;
  std::string momo_ref;  // only with momo
  std::string note;
  TAVRO_JSON_FIELDS(method, amount_pesewas, momo_ref, note)
};

struct NewPurchaseLine {
  std::string variant_id;
  std::string sell_unit_id;
  std::int64_t qty_milli = 0;          // sell units, in thousandths
  std::int64_t unit_cost_pesewas = 0;  // one sell unit
  TAVRO_JSON_FIELDS(variant_id, sell_unit_id, qty_milli, unit_cost_pesewas)
};

// Goods received from a supplier.
struct NewPurchase {
  std::string supplier_id;
  std::string invoice_no;
  std::string purchase_date;  // the supplier's paperwork, YYYY-MM-DD
  std::string note;
  std::vector<NewPurchaseLine> lines;
  std::optional<NewSupplierPayment> paid;  // null or absent: nothing paid now
  TAVRO_JSON_FIELDS(supplier_id, invoice_no, purchase_date, note, lines, paid)
};

struct VoidBody {
  std::string reason;
  TAVRO_JSON_FIELDS(reason)
};

}  // namespace tavro::purchases
