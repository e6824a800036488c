/*
 * Turns roles into text and back and decides who sees costs; both directions must keep the same
 * spellings, or a written role no longer parses.
 */
#include "users/role.hpp"

namespace tavro::users {

std::string_view RoleText(Role role) {
  switch (role) {
    case Role::Owner:
      return "owner";
    case Role::Manager:
      return "manager";
    case Role::Cashier:
      return "cashier";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

std::optional<Role> ParseRole(std::string_view text) {
  if (text == "owner") return Role::Owner;
  if (text == "manager") return Role::Manager;
  if (text == "cashier") return Role::Cashier;
  return std::nullopt;
}

bool CanSeeCosts(Role role) { return role == Role::Owner || role == Role::Manager; }

}  // namespace tavro::users
