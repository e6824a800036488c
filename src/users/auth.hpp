// The HTTP side of sign-in: the session cookie, the current user of a
// request and the role guard that every role-limited route group uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "httpx/http.hpp"
#include "users/role.hpp"
#include "users/user.hpp"

namespace tavro::users {

inline constexpr std::string_view kSessionCookie = "tavro_session";

// The signed-in user that RequireAuth stored on the request; nullptr when
// there is none.
const User* FromContext(const httpx::Request& r);

// The signed-in user as the acting user of a change, or an empty one that
// no role test admits.
User ActorOf(const httpx::Request& r);

// Stores `user` as the request's signed-in user (RequireAuth does this;
// tests of guarded handlers may too).
void WithUser(httpx::Request& r, User user);

// Lets a request through only when its user's role is one of `allowed`;
// every other request, one without a user included, is 403 `forbidden`
// "You don't have permission to do that." (never 401).
httpx::Middleware RequireRole(std::vector<Role> allowed);

// "tavro_session=<token>; Path=/; HttpOnly; SameSite=Strict": no expiry, so
// it ends with the browser session; not Secure, since the shop's screen is
// served over plain HTTP on the shop's own network.
void SetSessionCookie(httpx::Response& w, std::string_view token);
// The same cookie, empty, with Max-Age=0.
void ClearSessionCookie(httpx::Response& w);

// The value of the first cookie named tavro_session, or "".
std::string TokenFrom(const httpx::Request& r);

}  // namespace tavro::users
