// Collections and pay-backs: the records the customer routes take and give.
//
// A collection is money a customer pays on account (cash, MoMo or bank),
// stored as a payment row with no sale. It gets the day's next receipt
// number, its balance right after, and allocations: first the sales chosen
// by hand, then oldest first. A pay-back gives a customer in credit money
// back and takes it from the customer's free collection money, oldest
// first; a collection drawn on by a pay-back can no longer be voided.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "customers/allocate.hpp"
#include "db/conn.hpp"
#include "httpx/fields.hpp"

namespace tavro::customers {

inline constexpr std::size_t kMomoRefMax = 40;
inline constexpr std::size_t kMaxAllocations = 50;
inline constexpr std::size_t kVoidReasonMax = 200;
inline constexpr std::size_t kPayBackNoteMax = 200;
inline constexpr std::int64_t kPayBackMax = 1'000'000'000;

// The scopes of the request fingerprints: the method and the route pattern.
inline constexpr std::string_view kCollectScope = "POST /api/customers/{id}/payments";
inline constexpr std::string_view kPayBackScope = "POST /api/customers/{id}/payback";

struct NewCollection {
  std::string method;  // cash, momo or bank
  std::int64_t amount_pesewas = 0;
  std::string momo_ref;
  std::vector<ManualAllocation> allocations;  // the sales chosen by hand, in order
};

// One allocation of a collection as the reply lists it.
struct AllocationView {
  std::string sale_id;
  std::string sale_receipt_no;
  std::string sale_business_date;
  std::int64_t amount_pesewas = 0;
  bool reversed = false;
  TAVRO_JSON_FIELDS(sale_id, sale_receipt_no, sale_business_date, amount_pesewas, reversed);
};

struct Collection {
  std::string id;
  std::string customer_id;
  std::string customer_name;  // the customer's name now
  std::string method;
  std::string momo_ref;       // "" when none
  std::string receipt_no;     // "" when none
  std::string business_date;  // "" when none
  std::int64_t amount_pesewas = 0;
  // The balance right after the collection; in the reply of a void, the
  // balance after the void.
  std::int64_t balance_after_pesewas = 0;
  std::vector<AllocationView> allocations;  // every one, reversed ones too, oldest first
  bool voided = false;
  std::string void_reason;  // "" when not voided
  Instant created_at{};
  std::string created_by_name;  // "" when the user is unknown
  bool reactivated = false;     // only a void that reactivated the customer sets it
  TAVRO_JSON_FIELDS(id, customer_id, customer_name, method, momo_ref, receipt_no, business_date,
                    amount_pesewas, balance_after_pesewas, allocations, voided, void_reason, created_at,
                    created_by_name, (reactivated, reactivated, httpx::kOmitEmpty));
};

struct NewPayBack {
  std::string method;  // cash, momo or bank
  std::int64_t amount_pesewas = 0;
  std::string momo_ref;
  std::string note;
};

struct PayBackResult {
  std::string id;
  std::string customer_id;
  std::string method;
  std::int64_t amount_pesewas = 0;
  std::int64_t balance_after_pesewas = 0;
  std::string business_date;
  TAVRO_JSON_FIELDS(id, customer_id, method, amount_pesewas, balance_after_pesewas, business_date);
};

// An idempotent posting's outcome: replayed when the key's stored reply of
// an earlier, identical request was given back and nothing was done.
template <class T>
struct Posted {
  T value;
  bool replayed = false;
};

struct CollectionWithCreator {
  Collection collection;
  std::string created_by;  // the user's id; "" when none
};

// The collection `id` (a payment without a sale) and its allocations, on a
// handle or inside a transaction; 404 collection_not_found.
Result<CollectionWithCreator> GetCollectionWithCreatorTx(db::Conn& c, std::string_view id);

// The replies: the declared fields, in their order (allocations is never
// null, reactivated only present when true).
nlohmann::ordered_json ToJSON(const Collection& c);
nlohmann::ordered_json ToJSON(const PayBackResult& p);
// The stored replies back into their records; fail on text ToJSON did not
// write.
Result<Collection> CollectionFromJSON(std::string_view json);
Result<PayBackResult> PayBackFromJSON(std::string_view json);

}  // namespace tavro::customers
