#include "users/user.hpp"

#include <nlohmann/json.hpp>

#include "base/instant.hpp"

namespace tavro::users {

nlohmann::ordered_json ToJSON(const User& u) {
  nlohmann::ordered_json j;
  j["id"] = u.id;
  j["name"] = u.name;
  j["role"] = std::string(RoleText(u.role));
  j["active"] = u.active;
  j["created_at"] = FormatJSONInstant(u.created_at);
  return j;
}

}  // namespace tavro::users
