// Package customers: the shop's customer accounts.
//
// A customer buys on credit and pays it off with collections. The balance is
// never stored: every read computes it in SQL from the credit payments of
// completed sales, the collections that are not voided and the pay-backs,
// by the one rule in balance.cpp. Collections are matched to open credit
// sales by allocations (allocate.hpp), which decide what is still open and
// so drive the aging buckets.
//
//   customers.hpp  Customer and the other records; Service
//   allocate.hpp   the allocation steps that collections and voids run
//   collection.hpp collections and pay-backs: their records
//   errors.hpp     the application errors
//   handler.hpp    Handler: the customer routes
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

namespace tavro::customers {

inline constexpr std::size_t kNameMax = 80;
inline constexpr std::size_t kPhoneMax = 20;  // bytes
inline constexpr std::int64_t kCreditLimitMax = 1'000'000'000;

// Open credit by the age of its sale's business date.
struct Aging {
  std::int64_t d0_30 = 0;  // 30 days or less, and dates after today
  std::int64_t d31_60 = 0;
  std::int64_t d61_90 = 0;
  std::int64_t d90_plus = 0;
  TAVRO_JSON_FIELDS(d0_30, d31_60, d61_90, d90_plus);
};

struct Customer {
  std::string id;
  std::string name;
  std::string phone;                                 // "" when none
  std::optional<std::int64_t> credit_limit_pesewas;  // none: no limit
  bool active = true;
  std::int64_t balance_pesewas = 0;  // above 0 the customer owes
  Aging aging;
  // The newest collection that is not voided.
  std::optional<Instant> last_payment_at;
  // Days since that collection's business date; without one, days since
  // the oldest open credit sale; none when there is neither.
  std::optional<std::int64_t> days_since_last_payment;
  Instant created_at{};
  TAVRO_JSON_FIELDS(id, name, phone, credit_limit_pesewas, active, balance_pesewas, aging, last_payment_at,
                    days_since_last_payment, created_at);
};

// The body of create and update.
struct CustomerBody {
  std::string name = {};
  std::string phone = {};
  std::optional<std::int64_t> credit_limit_pesewas = {};
  bool no_limit = false;
};

// What sale creation reads before it accepts a sale on credit.
struct CreditInfo {
  std::string name;
  bool active = false;
  std::optional<std::int64_t> limit_pesewas;  // none: no limit
  std::int64_t balance_pesewas = 0;
};

// The outcome of releasing a voided sale or of a reactivation check.
struct Released {
  bool reactivated = false;
  std::int64_t balance_pesewas = 0;  // after the operation
};

struct StatementEntry {
  std::string id;
  std::string date;  // business date; "" for a collection without one
  std::string kind;  // credit_sale, credit_sale_voided, payment, payment_voided, payback
  std::string ref;   // receipt number; "" for a pay-back
  std::int64_t debit_pesewas = 0;
  std::int64_t credit_pesewas = 0;
  std::int64_t running_pesewas = 0;  // the balance after this entry
  bool voided = false;
  std::string note;
  std::string created_by;  // "" for sales
  TAVRO_JSON_FIELDS(id, date, kind, ref, debit_pesewas, credit_pesewas, running_pesewas, voided, note,
                    created_by);
};

struct Statement {
  Customer customer;
  std::vector<StatementEntry> entries;  // oldest first
  TAVRO_JSON_FIELDS(customer, entries);
};

// A credit sale of the customer that allocations have not yet covered.
struct OpenSale {
  std::string sale_id;
  std::string receipt_no;
  std::string business_date;
  std::int64_t credit_pesewas = 0;
  std::int64_t paid_pesewas = 0;
  std::int64_t open_pesewas = 0;
  TAVRO_JSON_FIELDS(sale_id, receipt_no, business_date, credit_pesewas, paid_pesewas, open_pesewas);
};

// The replies: the declared fields, in their order.
nlohmann::ordered_json ToJSON(const Customer& c);
nlohmann::ordered_json ToJSON(const Statement& s);
nlohmann::ordered_json ToJSON(const OpenSale& o);

// The customer's balance inside the caller's transaction (or on any
// connection). 404 customer_not_found when there is no such customer.
Result<std::int64_t> BalanceTx(db::Conn& tx, std::string_view customer_id);

// Makes an inactive customer active again when the balance is no longer
// exactly zero (a void left the customer owing, or in credit). Runs inside
// the caller's transaction, with no name test: the customer keeps its name
// even if another active customer took it meanwhile.
Result<Released> ReactivateIfOwedTx(db::Conn& tx, std::string_view actor_id, std::string_view customer_id,
                                    Instant now);

struct NewCollection;
struct Collection;
struct NewPayBack;
struct PayBackResult;
template <class T>
struct Posted;

// A collection with the id of the user who took it ("" when none).
struct CollectionWithCreator;

// Built once per start-up pass and shared by the customer routes, selling
// and the reports. Functions ending in Tx run inside the caller's
// transaction; the others run their own.
struct Service {
  db::Pool& pool;
  const Clock& clock;

  Result<Customer> Create(const CustomerBody& body, const users::User& actor) const;
  Result<Customer> Update(std::string_view id, const users::User& actor, const CustomerBody& body) const;
  // Owners and managers only, and only at a balance of exactly zero.
  Result<Customer> Deactivate(std::string_view id, const users::User& actor) const;
  // One customer with its balance and derived fields.
  Result<Customer> Get(std::string_view id) const;
  // Customers whose name or phone contains `q` (blank: all), only those who
  // owe when `debtors_only`, inactive ones too when `include_inactive`.
  // Debtors come largest balance first, the rest by name.
  Result<std::vector<Customer>> List(std::string_view q, bool debtors_only, bool include_inactive) const;
  // Every sale on credit, collection and pay-back of the customer with the
  // running balance, oldest first.
  Result<Statement> StatementOf(std::string_view id) const;
  // The customer's open credit sales, oldest first.
  Result<std::vector<OpenSale>> OpenSales(std::string_view id) const;

  // Takes money on account with the key `key` (request fingerprint `hash`)
  // in one transaction: the day's receipt number, the balance after it, the
  // sales chosen by hand and then oldest first. A repeat of the request
  // gives the first reply back, replayed.
  Result<Posted<Collection>> ReceivePayment(const users::User& actor, std::string_view customer_id,
                                            const NewCollection& in, std::string_view key,
                                            std::string_view hash) const;
  // Owners void any day's collection while today is open, managers today's
  // only; its allocations are reversed and its money leaves today.
  Result<Collection> VoidCollection(std::string_view id, const users::User& actor,
                                    std::string_view reason) const;
  // Pays a customer in credit back, owners and managers only, with the key
  // as for a collection.
  Result<Posted<PayBackResult>> PayBack(const users::User& actor, std::string_view customer_id,
                                        const NewPayBack& in, std::string_view key,
                                        std::string_view hash) const;
  // One collection as the reply shows it, with who took it.
  Result<CollectionWithCreator> GetCollection(std::string_view id) const;

  // Name, active flag, limit and balance, read inside the caller's
  // transaction; deciding is the caller's business.
  Result<CreditInfo> CreditCheckTx(db::Conn& tx, std::string_view id) const;
};

}  // namespace tavro::customers
