// A staff account as every area sees it. The PIN hash is never part of it
// and never leaves the server.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/clock.hpp"
#include "httpx/fields.hpp"
#include "users/role.hpp"

namespace tavro::users {

struct User {
  std::string id;
  std::string name;  // trimmed, 1 to 40 code points
  Role role = Role::Cashier;
  bool active = false;
  Instant created_at{};  // UTC, whole microseconds
  TAVRO_JSON_FIELDS(id, name, role, active, created_at);
};

// The reply: the declared fields, in their order.
nlohmann::ordered_json ToJSON(const User& u);

}  // namespace tavro::users
