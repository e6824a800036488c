// What selling asks of the customer accounts, inside its transaction.
// The customer accounts' service answers it in production; tests may put a
// stand-in on the same tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/conn.hpp"

namespace tavro::sales {

struct CreditInfo {
  std::string name;
  bool active = false;
  std::optional<std::int64_t> limit_pesewas;  // none: no limit
  std::int64_t balance_pesewas = 0;           // above 0 the customer owes
};

// What a void's release did to the customer's account.
struct Release {
  bool reactivated = false;          // an inactive customer was made active again
  std::int64_t balance_pesewas = 0;  // the customer's balance after it
};

class CustomerAccounts {
 public:
  virtual ~CustomerAccounts() = default;
  // The customer's name, state, limit and balance; 404 customer_not_found
  // for an unknown id. It decides nothing.
  virtual Result<CreditInfo> CreditCheckTx(db::Conn& tx, std::string_view customer_id) const = 0;
  // Lets the customer's free money settle this and older credit sales.
  virtual Result<void> ApplyUnallocatedTx(db::Conn& tx, std::string_view actor_id,
                                          std::string_view customer_id, Instant now) const = 0;
  // After a sale's status became voided: takes back what settled its
  // credit, lets that money pay the customer's other open sales, and
  // reactivates an inactive customer left owing or in credit. A sale
  // without a customer gives {false, 0}.
  virtual Result<Release> ReleaseSaleTx(db::Conn& tx, std::string_view actor_id, std::string_view sale_id,
                                        Instant now) const = 0;
};

}  // namespace tavro::sales
