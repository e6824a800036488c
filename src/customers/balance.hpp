// The balance rule and the derived fields of a customer read (internal to
// customers).
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "customers/customers.hpp"
#include "db/conn.hpp"

namespace tavro::customers::detail {

// The balance of the customer row `c` of the enclosing query, as one SQL
// expression: credit payments of its completed sales, less its collections
// that are not voided, plus its pay-backs. Every read of a balance uses it.
extern const char* const kBalanceOfC;

// The columns every customer read selects, in scanCustomer's order, from
// `customer c`: id, name, phone, credit_limit_pesewas, active, created_at,
// balance.
extern const char* const kCustomerColumns;

// Reads a row of kCustomerColumns (the derived fields stay unset).
Result<Customer> ScanCustomer(const db::Row& row);

// Fills the aging buckets and last-payment fields of every customer given,
// in a fixed number of queries whatever their count. With exactly one
// customer the queries read only that customer's rows.
Result<void> FillDerivedTx(db::Conn& tx, std::span<Customer> customers, Instant now);

// The customer with its balance and derived fields; 404 customer_not_found.
Result<Customer> GetTx(db::Conn& tx, std::string_view id, Instant now);

}  // namespace tavro::customers::detail
