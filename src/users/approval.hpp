// Approvals: an owner or manager allows, on the spot, one action that the
// signed-in member of staff may not do alone, by typing their own PIN on the
// requester's screen. The answer is a token valid for 120 seconds and one
// use, bound to the requester, the purpose and a scope text chosen by the
// consuming action (selling uses "<customer id>:<credit pesewas>").
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/conn.hpp"
#include "httpx/fields.hpp"

namespace tavro::users {

// The one purpose: a credit sale that takes a customer over the limit.
inline constexpr std::string_view kPurposeCreditOverLimit = "credit_over_limit";
inline constexpr std::chrono::seconds kApprovalLifetime{120};

struct Approval {
  std::string token;     // 43 characters; only its hash is stored
  Instant expires_at{};  // UTC, whole microseconds
  std::string approver_name;
  TAVRO_JSON_FIELDS(token, expires_at, approver_name);
};

// The reply: the declared fields, in their order.
nlohmann::ordered_json ToJSON(const Approval& a);

// Uses up the approval inside the caller's transaction and gives the
// approver's id. It must be unused, unexpired at `now`, for exactly this
// purpose, scope and requester, and its approver still an active owner or
// manager; anything else is 403 `approval_invalid`. A caller that fails
// afterwards and rolls back leaves the approval usable until it expires.
Result<std::string> ConsumeApprovalTx(db::Conn& tx, std::string_view token, std::string_view purpose,
                                      std::string_view scope, std::string_view requester_id, Instant now);

}  // namespace tavro::users
