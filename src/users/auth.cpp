/*
 * Turns the session cookie into a signed-in user and guards handlers by role. RequireAuth takes
 * the token from the request, has the service authenticate it and stores the user on the request,
 * where RequireRole and the handlers find it. RequireAuth must therefore run first; otherwise
 * RequireRole sees no user and answers 403. Either guard ends the chain by writing an error
 * without calling `next`.
 */
#include "users/auth.hpp"

#include <algorithm>

#include "httpx/json.hpp"
#include "users/errors.hpp"
#include "users/service.hpp"

namespace tavro::users {

namespace {

// The request value's type: only this file can name it, so no other code
// can plant a user on a request except through WithUser.
struct CurrentUser {
  User user;
};

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// The pointer leads into the value kept on the request, so don't hold it longer than the request;
// ActorOf gives a copy.
const User* FromContext(const httpx::Request& r) {
  const CurrentUser* cu = r.Value<CurrentUser>();
  return cu ? &cu->user : nullptr;
}

User ActorOf(const httpx::Request& r) {
  const User* u = FromContext(r);
  return u ? *u : User{};
}

void WithUser(httpx::Request& r, User user) { r.SetValue(CurrentUser{std::move(user)}); }

httpx::Middleware RequireRole(std::vector<Role> allowed) {
  return [allowed = std::move(allowed)](httpx::Handler next) -> httpx::Handler {
    // Copies `allowed` instead of moving it, since one middleware may wrap several handlers and
    // each needs the full list.
    return [allowed, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      const User* u = FromContext(r);
      if (u == nullptr || std::find(allowed.begin(), allowed.end(), u->role) == allowed.end())
        return httpx::WriteError(w, r, ErrForbidden());
      next(r, w);
    };
  };
}

void SetSessionCookie(httpx::Response& w, std::string_view token) {
  w.headers.emplace("Set-Cookie", std::string(kSessionCookie) + "=" + std::string(token) +
                                      "; Path=/; HttpOnly; SameSite=Strict");
}

void ClearSessionCookie(httpx::Response& w) {
  w.headers.emplace("Set-Cookie",
                    std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
}

std::string TokenFrom(const httpx::Request& r) {
  // A request may carry several Cookie headers; they are searched in order.
  auto [first, last] = r.headers.equal_range("Cookie");
  for (auto it = first; it != last; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      std::string_view pair = TrimOWS(rest.substr(0, semi));
      // Moves on before the pair is examined, so that the `continue` below can't loop on the same
      // pair.
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      // Splits at the first '=' only, so a value may itself contain '='.
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos || TrimOWS(pair.substr(0, eq)) != kSessionCookie) continue;
      std::string_view value = TrimOWS(pair.substr(eq + 1));
      // The size test keeps a lone quote from counting as both ends: "abc" in quotes becomes abc,
      // while a single " stays.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return {};
}

httpx::Middleware Service::RequireAuth() {
  // Captures `this`, so the service must outlive every handler built here.
  return [this](httpx::Handler next) -> httpx::Handler {
    return [this, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      auto user = Authenticate(TokenFrom(r));
      if (!user) return httpx::WriteError(w, r, user.error());
      WithUser(r, std::move(*user));
      next(r, w);
    };
  };
}

}  // namespace tavro::users
