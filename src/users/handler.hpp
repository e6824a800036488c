// The /auth and /users routes, under the router's /api group.
//
//   public (PublicRoutes):
//     GET  /auth/users              active accounts for the sign-in list: id, name, role
//     POST /auth/login              {user_id, pin} -> 200 the account, cookie set
//     POST /auth/logout             204, cookie cleared (also without a session)
//   signed in (Routes, inside the RequireAuth group):
//     GET  /auth/me                 200 the current account
//     POST /auth/approvals          {approver_id, pin, purpose, scope} -> 201 the approval
//   owner only:
//     GET  /users                   200 every account, active ones first
//     POST /users                   {name, role, pin} -> 201 the new account
//     POST /users/{id}/deactivate   204
//     POST /users/{id}/pin          {pin} -> 204
#pragma once

#include "api/router.hpp"
#include "users/service.hpp"

namespace tavro::users {

// The routes hold the service, not the handler, so a handler may be a
// temporary of the router's construction; the service must outlive the
// router.
class Handler {
 public:
  explicit Handler(Service& svc) : svc_(svc) {}

  void PublicRoutes(api::Router& r);
  void Routes(api::Router& r);

 private:
  Service& svc_;
};

}  // namespace tavro::users
