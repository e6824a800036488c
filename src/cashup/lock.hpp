// The closed-day lock. Once a day's cash-up is closed no money may be posted
// to that day until the owner reopens it. Every operation that posts money
// calls EnsureOpenTx inside the transaction that then writes the posting,
// with the business date the posting will carry; since a close also runs in
// an immediate transaction, it cannot slip in between the check and the
// write.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "db/conn.hpp"

namespace tavro::cashup {

inline constexpr std::string_view kDayClosed = "day_closed";

// Succeeds when `date` has no cash-up or one that was reopened. A closed day
// is 409 day_closed "5 Mar 2025's cash-up is closed. Ask the owner to reopen
// it."; a failed read is "check cash-up: <cause>".
Result<void> EnsureOpenTx(db::Conn& tx, std::string_view date);

}  // namespace tavro::cashup
