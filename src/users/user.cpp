/*
 * Defines the JSON reply for a staff account through a shared macro.
 */
#include "users/user.hpp"

#include "httpx/encode.hpp"

namespace tavro::users {

TAVRO_JSON_REPLY(User)

}  // namespace tavro::users
