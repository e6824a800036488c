// The audit entries of this package: all about an account (entity "user"),
// none with a before value.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/conn.hpp"

namespace tavro::users {

Result<void> AuditTx(db::Conn& c, std::string_view user_id, std::string_view action,
                     std::string_view account_id, const nlohmann::ordered_json* after, Instant at);

}  // namespace tavro::users
