// Package purchases: suppliers, goods received and supplier payments.
//
// The shop buys stock on account. What it owes a supplier is never stored:
// every read computes it from the supplier's purchases less its payments
// that are not voided, by the one rule in BalanceTx. Receiving goods books
// each line into the stock ledger as a `purchase` movement (which moves the
// weighted-average cost) and may pay part of the purchase at once. Money
// records are never edited or deleted: a payment is voided with a reason,
// and the cash-up books the void back on the day it was made.
//
//   purchases.hpp  the records and Service
//   requests.hpp   the request bodies (brings in the JSON decoder)
//   errors.hpp     the application errors
//   handler.hpp    Handler: the purchasing routes
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/conn.hpp"
#include "db/pool.hpp"
#include "httpx/fields.hpp"
#include "users/user.hpp"

namespace tavro::stock {
struct Service;
}

namespace tavro::purchases {

struct SupplierBody;
struct NewSupplierPayment;
struct NewPurchase;

inline constexpr std::size_t kNameMax = 80;
inline constexpr std::size_t kPhoneMax = 20;  // bytes; only ASCII is allowed
inline constexpr std::size_t kInvoiceMax = 40;
inline constexpr std::size_t kNoteMax = 200;
inline constexpr std::size_t kMomoRefMax = 40;
inline constexpr std::size_t kReasonMax = 200;
inline constexpr std::size_t kLinesMax = 200;
inline constexpr std::int64_t kQtyMax = 1'000'000'000;
inline constexpr std::int64_t kCostMax = 1'000'000'000;
// A purchase list without dates covers this many days up to today.
inline constexpr int kDefaultListDays = 366;

struct Supplier {
  std::string id;
  std::string name;
  std::string phone;  // "" when none
  bool active = true;
  std::int64_t balance_pesewas = 0;  // what the shop owes
  // The newest payment that is not voided.
  std::optional<Instant> last_payment_at;
  // Days since that payment's business date; never paid but owing: since
  // the oldest purchase; otherwise none.
  std::optional<std::int64_t> days_since_last_payment;
  Instant created_at{};
  TAVRO_JSON_FIELDS(id, name, phone, active, balance_pesewas, last_payment_at, days_since_last_payment,
                    created_at);
};

struct SupplierPayment {
  std::string id;
  std::string supplier_id;
  std::string supplier_name;
  std::optional<std::string> purchase_id;  // none for a payment on its own
  std::string method;
  std::int64_t amount_pesewas = 0;
  std::string momo_ref;  // "" when none
  std::string note;
  std::string business_date;
  std::int64_t balance_after_pesewas = 0;  // the supplier's balance when read
  bool voided = false;
  std::string void_reason;
  Instant created_at{};
  std::string created_by_name;  // "" when the user is unknown
  bool reactivated = false;     // a void that switched the supplier back on
  TAVRO_JSON_FIELDS(id, supplier_id, supplier_name, purchase_id, method, amount_pesewas, momo_ref, note,
                    business_date, balance_after_pesewas, voided, void_reason, created_at, created_by_name,
                    (reactivated, reactivated, httpx::kOmitEmpty));
};

struct PurchaseLine {
  std::int64_t line_no = 0;
  std::string variant_id;
  std::string sell_unit_id;
  std::string item_label;
  std::string unit_name;
  std::int64_t factor_milli = 0;
  std::int64_t qty_milli = 0;
  std::int64_t base_qty_milli = 0;
  std::int64_t unit_cost_pesewas = 0;
  std::int64_t cost_pesewas_per_base = 0;
  std::int64_t line_total_pesewas = 0;
  TAVRO_JSON_FIELDS(line_no, variant_id, sell_unit_id, item_label, unit_name, factor_milli, qty_milli,
                    base_qty_milli, unit_cost_pesewas, cost_pesewas_per_base, line_total_pesewas);
};

struct Purchase {
  std::string id;
  std::string supplier_id;
  std::string supplier_name;
  std::string invoice_no;  // "" when none
  std::string purchase_date;
  std::string business_date;
  std::string note;
  std::int64_t total_pesewas = 0;
  std::vector<PurchaseLine> lines;
  std::optional<SupplierPayment> payment;  // the one made with it, voided or not
  std::int64_t balance_after_pesewas = 0;  // the supplier's balance when read
  Instant created_at{};
  std::string created_by_name;
  TAVRO_JSON_FIELDS(id, supplier_id, supplier_name, invoice_no, purchase_date, business_date, note,
                    total_pesewas, lines, payment, balance_after_pesewas, created_at, created_by_name);
};

// One row of the purchase list.
struct PurchaseSummary {
  std::string id;
  std::string supplier_id;
  std::string supplier_name;
  std::string invoice_no;
  std::string purchase_date;
  std::string business_date;
  std::int64_t total_pesewas = 0;
  std::int64_t paid_now_pesewas = 0;  // its payments that are not voided
  std::int64_t line_count = 0;
  Instant created_at{};
  TAVRO_JSON_FIELDS(id, supplier_id, supplier_name, invoice_no, purchase_date, business_date, total_pesewas,
                    paid_now_pesewas, line_count, created_at);
};

struct StatementEntry {
  std::string id;
  std::string date;  // a purchase's paperwork date, a payment's business date
  std::string kind;  // purchase, payment or payment_voided
  std::string ref;   // a purchase's invoice number
  std::int64_t debit_pesewas = 0;
  std::int64_t credit_pesewas = 0;
  std::int64_t running_pesewas = 0;  // the balance after this entry
  bool voided = false;
  std::string note;  // the method (and MoMo reference), or the void reason
  TAVRO_JSON_FIELDS(id, date, kind, ref, debit_pesewas, credit_pesewas, running_pesewas, voided, note);
};

struct Statement {
  Supplier supplier;
  std::vector<StatementEntry> entries;  // in the order they were entered
  TAVRO_JSON_FIELDS(supplier, entries);
};

// The answer of an idempotent create: the reply as first answered, and
// whether this request was a repeat that got the stored reply back.
struct Created {
  std::string body;  // the reply's JSON text
  bool replayed = false;
};

// The replies: the declared fields, in their order (reactivated only
// present when true).
nlohmann::ordered_json ToJSON(const Supplier& s);
nlohmann::ordered_json ToJSON(const SupplierPayment& p);
nlohmann::ordered_json ToJSON(const PurchaseLine& l);
nlohmann::ordered_json ToJSON(const Purchase& p);
nlohmann::ordered_json ToJSON(const PurchaseSummary& p);
nlohmann::ordered_json ToJSON(const Statement& s);

// What the shop owes the supplier, inside the caller's transaction (or on
// any connection): all its purchases less its payments that are not voided.
// 404 supplier_not_found.
Result<std::int64_t> BalanceTx(db::Conn& tx, std::string_view supplier_id);

// Built once per start-up pass; shared by the purchasing routes and the
// reports. Owners and managers only, checked again here for every write.
// Functions ending in Tx run inside the caller's transaction.
struct Service {
  db::Pool& pool;
  const Clock& clock;
  const stock::Service& stock;

  Result<Supplier> CreateSupplier(const SupplierBody& body, const users::User& actor) const;
  // Unchanged name and phone write nothing.
  Result<Supplier> UpdateSupplier(std::string_view id, const SupplierBody& body,
                                  const users::User& actor) const;
  // Only at a balance of exactly zero; an inactive supplier comes back as it is.
  Result<Supplier> DeactivateSupplier(std::string_view id, const users::User& actor) const;
  // Name or phone containing `q` (blank: all); only those owed money when
  // `creditors_only` (largest first); inactive ones too when `include_inactive`.
  Result<std::vector<Supplier>> ListSuppliers(std::string_view q, bool creditors_only,
                                              bool include_inactive) const;
  // One supplier with its balance and derived fields; 404 supplier_not_found.
  Result<Supplier> GetSupplier(std::string_view id) const;

  // A payment on its own. `fingerprint` is the request's idem::Hash.
  Result<Created> PaySupplier(std::string_view supplier_id, std::string_view key,
                              std::string_view fingerprint, const users::User& actor,
                              const NewSupplierPayment& in) const;
  Result<SupplierPayment> VoidSupplierPayment(std::string_view payment_id, std::string_view reason,
                                              const users::User& actor) const;

  // Goods received, in one transaction per request key.
  Result<Created> Receive(std::string_view key, std::string_view fingerprint, const users::User& actor,
                          const NewPurchase& in) const;
  // 404 purchase_not_found.
  Result<Purchase> GetPurchase(std::string_view id) const;
  // Newest paperwork date first. Dates are YYYY-MM-DD or empty; with
  // neither, the last kDefaultListDays days.
  Result<std::vector<PurchaseSummary>> ListPurchases(std::string_view supplier_id, std::string_view from,
                                                     std::string_view to) const;

  // Every purchase and payment of the supplier, voided ones included, with
  // the running balance, in one read snapshot.
  Result<Statement> SupplierStatement(std::string_view id) const;
};

}  // namespace tavro::purchases
