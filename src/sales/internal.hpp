// Helpers shared by the files of this package and its tests; not part of
// its face.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "users/role.hpp"
#include "users/user.hpp"

namespace tavro::sales {

// The raw text of the member `key` of the JSON object `json` (the last one
// when the key repeats), exactly as written; none when the object lacks it.
// `json` must already have been read as valid JSON.
std::optional<std::string_view> RawMember(std::string_view json, std::string_view key);

// Owners and managers see every cashier's records.
inline bool SeesAll(const users::User& u) {
  return !u.id.empty() && (u.role == users::Role::Owner || u.role == users::Role::Manager);
}

// A stored time as a JSON instant; the stored text itself when it does not
// parse.
std::string JSONTimeOrRaw(const std::string& stored);

}  // namespace tavro::sales
