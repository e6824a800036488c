// The selling service: the till's catalogue and settings, ringing up, sale
// reads and receipts, and held carts. Built once per start-up pass.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/conn.hpp"
#include "db/pool.hpp"
#include "db/shared_tx.hpp"
#include "httpx/fields.hpp"
#include "sales/credit.hpp"
#include "sales/model.hpp"
#include "users/user.hpp"

namespace tavro::stock {
struct Service;
}

namespace tavro::sales {

// ---------------------------------------------------------------------------
// The till's catalogue: everything sellable, with stock and prices.

// The catalogue's answer: its exact body and the entity tag of those bytes.
// The body is {"items":[...]}: each active variant of an active product
// that has an active sell unit, by product name, variant name (both
// without regard to ASCII case) and id, as
//   {"variant_id","product_id","label","product_name","variant_name",
//    "sku" (null when none),"aliases" (by alias),"base_unit","on_hand_milli",
//    "allow_negative","category_name" ("" without an active category),
//    "low" (on hand at or below a reorder level above 0),
//    "units":[{"id","name","factor_milli","price_pesewas","is_default"}]}
// with the default unit first, then by size, name and id.
struct CatalogueBody {
  // Compact, no closing line feed; shared with the answer kept between
  // reads, so it is sent from there rather than copied. Null when the
  // answer is a 304 to the tag asked with.
  std::shared_ptr<const std::string> body;
  std::string etag;  // a double quote, 64 hex digits of its SHA-256, a double quote
};

// The last catalogue answered, kept for as long as the database has not
// changed since (poscatalogue.cpp); shared by the copies of one Service.
class CatalogueCache;
std::shared_ptr<CatalogueCache> NewCatalogueCache();

// ---------------------------------------------------------------------------
// POS settings.

// Limits in basis points of the subtotal (10,000 is 100%); none is no limit.
struct DiscountCaps {
  std::optional<std::int64_t> cashier = 0;
  std::optional<std::int64_t> manager = 2000;
  std::optional<std::int64_t> owner;
  TAVRO_JSON_FIELDS(cashier, manager, owner);
};

struct POSSettings {
  std::string shop_name;
  std::string shop_phone;
  std::int64_t receipt_width = 80;  // mm: 58 or 80
  std::string receipt_footer = "Thank you!";
  DiscountCaps discount_caps;
  TAVRO_JSON_FIELDS(shop_name, shop_phone, receipt_width, receipt_footer, discount_caps);
};
// The reply: the declared fields, in their order; a role without a limit
// is null.
nlohmann::ordered_json ToJSON(const POSSettings& s);

// The body of the owner's change. A key left out is taken as missing.
struct CapsUpdate {
  std::optional<std::int64_t> cashier, manager, owner;
  TAVRO_JSON_FIELDS(cashier, manager, owner);
};
struct POSSettingsUpdate {
  std::optional<std::int64_t> receipt_width;
  std::string receipt_footer;
  std::optional<CapsUpdate> discount_caps;
  TAVRO_JSON_FIELDS(receipt_width, receipt_footer, discount_caps);
};

// What the till needs to know of the receipt printer.
struct PrinterState {
  bool configured = false;
  bool auto_print = true;
};

// The defaults overlaid with what the settings store holds; on a handle or
// inside a transaction.
Result<POSSettings> POSSettingsTx(db::Conn& c);
// Only the discount limits of those settings, in one read: all a sale needs.
Result<DiscountCaps> DiscountCapsTx(db::Conn& c);

// ---------------------------------------------------------------------------
// Ringing up.

struct NewLine {
  std::string variant_id;
  std::string sell_unit_id;
  std::int64_t qty_milli = 0;  // thousandths of the chosen sell unit
  std::int64_t line_discount_pesewas = 0;
  TAVRO_JSON_FIELDS(variant_id, sell_unit_id, qty_milli, line_discount_pesewas);
};

struct NewPayment {
  std::string method;  // cash, momo, bank or credit
  std::int64_t amount_pesewas = 0;
  std::string momo_ref;
  TAVRO_JSON_FIELDS(method, amount_pesewas, momo_ref);
};

struct NewSale {
  std::vector<NewLine> lines;
  std::int64_t cart_discount_pesewas = 0;
  std::vector<NewPayment> payments;
  std::int64_t cash_tendered_pesewas = 0;  // 0: not given
  std::int64_t expected_total_pesewas = 0;
  std::string customer_id;
  std::string credit_approval;
  TAVRO_JSON_FIELDS(lines, cart_discount_pesewas, payments, cash_tendered_pesewas, expected_total_pesewas,
                    customer_id, credit_approval);
};

// The longest reason a void may give, in code points.
inline constexpr std::size_t kVoidReasonMax = 200;

// The scope of the request fingerprint of a sale.
inline constexpr std::string_view kCreateScope = "POST /api/sales";

struct Created {
  Sale sale;
  bool replayed = false;  // the stored reply of an earlier request with this key
  // The reply as stored for the key, costs shown: the JSON text of `sale`
  // (as httpx::EncodeJSON writes it, no closing line feed).
  std::string json;
};

// ---------------------------------------------------------------------------

struct Service {
  db::Pool& pool;
  const Clock& clock;
  const stock::Service& stock;
  // The customer accounts; without them a sale naming a customer finds no
  // such customer.
  const CustomerAccounts* customers = nullptr;

  // The answer kept between reads of the till's catalogue.
  std::shared_ptr<CatalogueCache> catalogue_cache = NewCatalogueCache();
  // The largest catalogue body kept between reads; above it only its tag is
  // kept, which still answers a till that has it without building it again.
  // A body is about 600 bytes an item (30 MB at 50,000 items), and one is
  // kept at a time: the one of the database's current version, beside the
  // older ones replies are still sending.
  std::size_t catalogue_keep_bytes = std::size_t{256} << 20;
  // The transactions of sales made at once at several tills share their
  // commits; shared by the copies of one Service.
  std::shared_ptr<db::SharedTx> sales_tx = std::make_shared<db::SharedTx>(pool);

  // The till's catalogue, read in one snapshot. When `known_tag` is the
  // current tag, only the tag may be given back (the body left empty).
  Result<CatalogueBody> Catalogue(std::string_view known_tag = {}) const;

  Result<POSSettings> ReadPOSSettings() const;
  Result<PrinterState> ReadPrinterState() const;
  // The owner's change of width, footer and limits, audited as settings.pos.
  Result<POSSettings> UpdatePOSSettings(std::string_view user_id, const POSSettingsUpdate& in) const;

  // Rings up a sale in one transaction, or answers the stored reply of the
  // same request made before with `key` (the fingerprint is `hash`).
  Result<Created> Create(std::string_view key, std::string_view hash, const users::User& user,
                         const NewSale& in) const;

  // One sale whole; sale_not_found when there is none.
  Result<Sale> Get(std::string_view id) const;
  // The sales of a business date ("" is today), of one cashier unless
  // `cashier_id` is "", newest first.
  Result<std::vector<SaleSummary>> List(std::string_view date, std::string_view cashier_id) const;
  struct Receipt {
    std::string text;
    std::int64_t width_mm = 80;
  };
  // The sale's receipt text for the paper width of the settings.
  Result<Receipt> ReceiptFor(std::string_view id) const;
  // The same for a sale already read.
  Result<Receipt> ReceiptOf(const Sale& sale) const;

  // Voids a completed sale: its stock goes back, the credit it put on the
  // customer is released, and the cash, MoMo and bank money it took is
  // refunded, one refund per method dated today. Owners void any day's
  // sales, managers today's only. The answer is the sale read back.
  Result<Sale> Void(std::string_view id, std::string_view reason, const users::User& user) const;

  // Held carts. `payload` is the raw JSON text of the cart (empty: missing).
  Result<HeldCart> Hold(std::string_view label, std::string_view payload, const users::User& user) const;
  Result<std::vector<HeldCart>> ListHeld(const users::User& user) const;
  Result<HeldCart> TakeHeld(std::string_view id, const users::User& user) const;
};

// One sale read whole, on a handle or inside a transaction.
Result<Sale> GetTx(db::Conn& c, std::string_view id);

}  // namespace tavro::sales
