// The three roles of staff, in their text form "owner", "manager" and
// "cashier" (exact, case-sensitive).
#pragma once

#include <optional>
#include <string_view>

namespace tavro::users {

enum class Role { Owner, Manager, Cashier };

std::string_view RoleText(Role role);
// A role in a reply: its text.
inline std::string_view ToJSON(Role role) { return RoleText(role); }

// The role written exactly as one of the three texts; none for anything
// else ("Owner", " owner" included).
std::optional<Role> ParseRole(std::string_view text);

// Cost prices and values at cost are shown to owners and managers only.
bool CanSeeCosts(Role role);

}  // namespace tavro::users
