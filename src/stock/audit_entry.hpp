// The stock operations' audit entries, written in the operation's own
// transaction (internal to stock).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/conn.hpp"

namespace tavro::stock::detail {

// An entry with no "before" value.
Result<void> AuditTx(db::Conn& tx, std::string_view actor_id, std::string_view action,
                     std::string_view entity, std::string_view entity_id, const nlohmann::ordered_json& after,
                     Instant at);

}  // namespace tavro::stock::detail
