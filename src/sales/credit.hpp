// What ringing up asks of the customer accounts, inside its transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/conn.hpp"

namespace tavro::sales {

struct Service;

struct CreditInfo {
  std::string name;
  bool active = false;
  std::optional<std::int64_t> limit_pesewas;  // none: no limit
  std::int64_t balance_pesewas = 0;           // above 0 the customer owes
};

// The customer's name, state, limit and balance; customer_not_found for an
// unknown id.
Result<CreditInfo> CustomerCreditTx(const Service& svc, db::Conn& tx, std::string_view customer_id);

// Lets the customer's free money settle this and older credit sales.
Result<void> ApplyCustomerMoneyTx(const Service& svc, db::Conn& tx, std::string_view actor_id,
                                  std::string_view customer_id, Instant now);

}  // namespace tavro::sales
