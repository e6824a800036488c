#include "users/user.hpp"

#include <nlohmann/json.hpp>

#include "db/time.hpp"
#include "users/json_time.hpp"

namespace tavro::users {

std::string JSONTime(Instant t) {
  std::string s = db::FormatTime(t);  // ...SS.ffffffZ
  std::size_t end = s.size() - 1;     // the Z
  const std::size_t dot = s.rfind('.');
  while (end > dot + 1 && s[end - 1] == '0') --end;
  if (end == dot + 1) end = dot;
  return s.substr(0, end) + "Z";
}

nlohmann::ordered_json ToJSON(const User& u) {
  nlohmann::ordered_json j;
  j["id"] = u.id;
  j["name"] = u.name;
  j["role"] = std::string(RoleText(u.role));
  j["active"] = u.active;
  j["created_at"] = JSONTime(u.created_at);
  return j;
}

}  // namespace tavro::users
