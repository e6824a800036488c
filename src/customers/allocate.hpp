// Allocation: which collection money pays which credit sale. All of it runs
// inside the caller's transaction. The balance does not depend on it; the
// aging buckets and the open-sales list do.
//
// Open credit sales are taken oldest first: by business date, then creation
// time, then id. Collections with free money (amount less its active
// allocations and what pay-backs took from it) are taken by creation time,
// then id.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "customers/customers.hpp"
#include "db/conn.hpp"

namespace tavro::customers {

// One hand-chosen part of a collection.
struct ManualAllocation {
  std::string sale_id;
  std::int64_t amount_pesewas = 0;
};

// A collection with money not yet allocated or paid back.
struct Unallocated {
  std::string payment_id;
  std::int64_t free_pesewas = 0;
};

Result<std::vector<OpenSale>> OpenSalesTx(db::Conn& tx, std::string_view customer_id);
Result<std::vector<Unallocated>> UnallocatedTx(db::Conn& tx, std::string_view customer_id);

// Matches the customer's free collection money to open credit sales, oldest
// to oldest, until one side runs out. Sale creation runs it after every sale
// with a customer; collections after taking money and after a void.
Result<void> ApplyUnallocatedTx(db::Conn& tx, std::string_view actor_id, std::string_view customer_id,
                                Instant now);

// The allocations chosen by hand for a collection just inserted, in request
// order. A sale that is not a completed credit sale of the customer is 404
// sale_not_found; more than is still open on a sale, or parts adding up to
// more than `collection_amount`, is 400 allocation_too_large.
Result<void> ApplyManualTx(db::Conn& tx, std::string_view actor_id, std::string_view customer_id,
                           std::string_view payment_id, std::int64_t collection_amount,
                           std::span<const ManualAllocation> parts, Instant now);

// Whether the sale is a completed sale of this customer with a credit payment.
Result<bool> IsCreditSaleOfTx(db::Conn& tx, std::string_view customer_id, std::string_view sale_id);

enum class AllocationsOf { Collection, Sale };

// Reverses every active allocation of the collection or the sale.
Result<void> ReverseAllocationsTx(db::Conn& tx, std::string_view actor_id, AllocationsOf of,
                                  std::string_view id, Instant now);

// After a sale's status became 'voided': frees what its allocations held,
// lets that money pay the customer's other open sales, and reactivates the
// customer when the balance is no longer zero. A sale without a customer
// gives {false, 0} and changes nothing.
Result<Released> ReleaseSaleTx(db::Conn& tx, std::string_view actor_id, std::string_view sale_id,
                               Instant now);

}  // namespace tavro::customers
