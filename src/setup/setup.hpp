// Package setup: first-run setup. A new installation has an empty database;
// setting it up stores the shop's name and phone and creates the first
// owner, in one transaction, then signs that owner in. A shop counts as set
// up as soon as any account exists, active or not. Only the shop computer
// may do it (loopback), and only once.
//
//   GET  /api/setup/status   {"configured","shop_name"}, no session needed
//   POST /api/setup          {shop_name, shop_phone, owner_name, owner_pin}
//                            -> 201 the owner, with the session cookie
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "api/router.hpp"
#include "apperr/apperr.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "db/pool.hpp"
#include "httpx/fields.hpp"
#include "httpx/http.hpp"
#include "users/service.hpp"

namespace tavro::setup {

const apperr::Error& ErrInvalidShopName();   // 400 invalid_shop_name
const apperr::Error& ErrInvalidShopPhone();  // 400 invalid_shop_phone
const apperr::Error& ErrAlreadySetUp();      // 409 already_set_up

struct Status {
  bool configured = false;  // any account exists
  std::string shop_name;    // "" until set
  TAVRO_JSON_FIELDS(configured, shop_name);
};

// The reply: the declared fields, in their order.
nlohmann::ordered_json ToJSON(const Status& s);

struct Input {
  std::string shop_name;   // trimmed, 1 to 60 code points
  std::string shop_phone;  // trimmed, at most 20 code points, may be empty
  std::string owner_name;  // the rules of an account's name
  std::string owner_pin;   // 4 to 6 digits
};

class Service {
 public:
  Service(db::Pool& pool, users::Service& users, const Clock& clock)
      : pool_(pool), users_(users), clock_(clock) {}

  Result<setup::Status> Status();

  // Checks the shop name, then the phone; then, in one transaction, refuses
  // a shop that has any account (409 `already_set_up`, whatever else the
  // input holds, so two simultaneous setups cannot both succeed), stores
  // shop_name and shop_phone and creates the owner (no creator). A bad owner
  // name or PIN ends the transaction, so nothing is kept.
  Result<users::User> Complete(const Input& in);

  // Lets a request through only while the shop is not set up; afterwards
  // 409 `already_set_up`.
  httpx::Middleware RequireNotSetUp();

 private:
  db::Pool& pool_;
  users::Service& users_;
  const Clock& clock_;
};

// As with the staff routes, the routes hold the two services (which must
// outlive the router), not the handler.
class Handler {
 public:
  Handler(Service& setup, users::Service& users) : setup_(setup), users_(users) {}

  // Mounts both routes on the /api JSON group; `loopback_only` guards
  // POST /setup.
  void Routes(api::Router& r, httpx::Middleware loopback_only);

 private:
  Service& setup_;
  users::Service& users_;
};

}  // namespace tavro::setup
