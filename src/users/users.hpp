// Package users: staff accounts, sign-in, sessions, roles and approvals.
//
//   role.hpp      Role, CanSeeCosts
//   user.hpp      User, the account as every area sees it
//   pin.hpp       ValidatePIN, HashPIN, VerifyPIN
//   errors.hpp    the fixed errors (wrong_pin, no_session, forbidden, ...)
//   lockout.hpp   the wrong-PIN lockout table
//   token.hpp     session and approval tokens
//   approval.hpp  Approval, ConsumeApprovalTx
//   service.hpp   Service: accounts, Login, Authenticate, Logout, Approve, RequireAuth
//   auth.hpp      FromContext, RequireRole, the session cookie
//   handler.hpp   Handler: the /auth and /users routes
#pragma once

#include "users/approval.hpp"
#include "users/auth.hpp"
#include "users/errors.hpp"
#include "users/handler.hpp"
#include "users/pin.hpp"
#include "users/role.hpp"
#include "users/service.hpp"
#include "users/user.hpp"
