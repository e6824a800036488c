#include "setup/setup.hpp"

#include <nlohmann/json.hpp>

#include "db/tx.hpp"
#include "httpx/encode.hpp"
#include "httpx/json.hpp"
#include "settings/settings.hpp"
#include "text/text.hpp"

namespace tavro::setup {

namespace {
constexpr std::size_t kShopNameMax = 60;
constexpr std::size_t kShopPhoneMax = 20;
}  // namespace

TAVRO_FIXED_ERROR(ErrInvalidShopName, apperr::Invalid, "invalid_shop_name",
                  "Shop name must be 1 to 60 characters.")
TAVRO_FIXED_ERROR(ErrInvalidShopPhone, apperr::Invalid, "invalid_shop_phone", "Phone number is too long.")
TAVRO_FIXED_ERROR(ErrAlreadySetUp, apperr::Conflict, "already_set_up", "This shop is already set up.")

TAVRO_JSON_REPLY(Status)

Result<Status> Service::Status() {
  setup::Status st;
  st.configured = TRY(users_.HasUsers());
  TRY(pool_.Read([&](db::Conn& c) { return settings::Get(c, "shop_name", st.shop_name); }));
  return st;
}

Result<users::User> Service::Complete(const Input& in) {
  const std::string name = text::Trim(in.shop_name);
  if (name.empty() || text::Length(name) > kShopNameMax || text::HasControl(name))
    return Fail(ErrInvalidShopName());
  const std::string phone = text::Trim(in.shop_phone);
  if (text::Length(phone) > kShopPhoneMax || text::HasControl(phone)) return Fail(ErrInvalidShopPhone());
  // Hashed before the transaction: the write lock never waits on Argon2.
  const auto pin = TRY(users::PreparedPIN::Prepare(in.owner_pin));
  return db::WithTx(pool_, [&](db::Conn& tx) -> Result<users::User> {
    // Inside the transaction and before the owner's checks: a set-up shop
    // answers already_set_up whatever the request holds, and of two setups
    // at once the second sees the first one's account.
    auto row = TRY(tx.QueryRow("SELECT count(*) FROM user"));
    if (row && row->Int(0) > 0) return Fail(ErrAlreadySetUp());
    const Instant now = clock_.Now();
    TRY(settings::Set(tx, "shop_name", name, now));
    TRY(settings::Set(tx, "shop_phone", phone, now));
    return users_.CreateUserTx(tx, "", in.owner_name, "owner", pin);
  });
}

httpx::Middleware Service::RequireNotSetUp() {
  return [this](httpx::Handler next) -> httpx::Handler {
    return [this, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      auto st = Status();
      if (!st) return httpx::WriteError(w, r, st.error());
      if (st->configured) return httpx::WriteError(w, r, ErrAlreadySetUp());
      next(r, w);
    };
  };
}

}  // namespace tavro::setup
