// The POS settings: receipt details and the discount limits of the roles.
#include "settings/settings.hpp"

#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "db/tx.hpp"
#include "httpx/encode.hpp"
#include "sales/errors.hpp"
#include "sales/service.hpp"
#include "text/text.hpp"

namespace tavro::sales {

using nlohmann::ordered_json;

namespace {

// Measured after trimming, so spaces around the footer don't count against it.
constexpr std::size_t kMaxFooter = 120;
// Limits are in basis points: 10'000 is 100% and 2500 is 25%. The bound itself is allowed.
constexpr std::int64_t kMaxCapBP = 10'000;

// A role stored in the object overrides the default: a number sets the
// limit, null takes it away.
Result<void> OverlayCap(const ordered_json& stored, const char* role, std::optional<std::int64_t>& cap) {
  // This test must come first: looking up an absent key on a const JSON object is undefined
  // behaviour in nlohmann.
  if (!stored.contains(role)) return {};
  const ordered_json& v = stored[role];
  if (v.is_null()) {
    cap.reset();
  } else if (v.is_number_integer()) {
    cap = v.get<std::int64_t>();
  } else {
    // Text, a boolean or a fraction fails the whole read instead of falling back to the default.
    // So does 2000.0, which the parser holds as a float.
    return Fail(std::string("setting discount_caps: ") + role + " is not a whole number");
  }
  return {};
}

}  // namespace

TAVRO_JSON_REPLY(POSSettings)

Result<POSSettings> POSSettingsTx(db::Conn& c) {
  POSSettings s;
  TRY(settings::Get(c, "shop_name", s.shop_name));
  TRY(settings::Get(c, "shop_phone", s.shop_phone));
  TRY(settings::Get(c, "receipt_width", s.receipt_width));
  TRY(settings::Get(c, "receipt_footer", s.receipt_footer));
  s.discount_caps = TRY(DiscountCapsTx(c));
  return s;
}

Result<DiscountCaps> DiscountCapsTx(db::Conn& c) {
  DiscountCaps caps;
  ordered_json stored;
  // With no stored limits, or a stored value that is not an object, the defaults stand. Stored
  // {"manager":null} lifts the manager's limit and leaves the cashier at 0.
  if (TRY(settings::Get(c, "discount_caps", stored)) && stored.is_object()) {
    TRY(OverlayCap(stored, "cashier", caps.cashier));
    TRY(OverlayCap(stored, "manager", caps.manager));
    TRY(OverlayCap(stored, "owner", caps.owner));
  }
  return caps;
}

Result<POSSettings> Service::ReadPOSSettings() const {
  return pool.Read([](db::Conn& c) { return POSSettingsTx(c); });
}

Result<PrinterState> Service::ReadPrinterState() const {
  return pool.Read([](db::Conn& c) -> Result<PrinterState> {
    PrinterState st;
    ordered_json cfg;
    if (!TRY(settings::Get(c, "printer", cfg)) || !cfg.is_object()) return st;
    std::string kind = "none";
    // A kind of the wrong type counts as "none", so an odd printer entry reads as not configured
    // and does not fail the call.
    if (auto it = cfg.find("kind"); it != cfg.end() && it->is_string()) kind = it->get<std::string>();
    if (auto it = cfg.find("auto_print"); it != cfg.end() && it->is_boolean())
      st.auto_print = it->get<bool>();
    st.configured = !kind.empty() && kind != "none";
    return st;
  });
}

Result<POSSettings> Service::UpdatePOSSettings(std::string_view user_id, const POSSettingsUpdate& in) const {
  if (!in.receipt_width || (*in.receipt_width != 58 && *in.receipt_width != 80))
    return Fail(ErrInvalidWidth());
  const std::string footer = text::Trim(in.receipt_footer);
  if (text::Length(footer) > kMaxFooter) return Fail(ErrInvalidFooter());
  // Missing limits become an empty set, which passes the range loop and is then refused for
  // lacking a cashier and a manager limit.
  const CapsUpdate caps = in.discount_caps.value_or(CapsUpdate{});
  for (const auto& cap : {caps.cashier, caps.manager, caps.owner}) {
    if (cap && (*cap < 0 || *cap > kMaxCapBP)) return Fail(ErrCapRange());
  }
  if (!caps.cashier || !caps.manager) return Fail(ErrCapUnlimited());

  return db::WithTx(pool, [&](db::Conn& tx) -> Result<POSSettings> {
    // Read inside the transaction, so the audited "before" is the state this update replaces.
    // Copying it carries the shop name and phone, which are not written here, into the reply.
    const POSSettings before = TRY(POSSettingsTx(tx));
    POSSettings after = before;
    after.receipt_width = *in.receipt_width;
    after.receipt_footer = footer;
    after.discount_caps = DiscountCaps{caps.cashier, caps.manager, caps.owner};
    const Instant now = clock.Now();
    const ordered_json after_json = ToJSON(after);
    TRY(settings::Set(tx, "receipt_width", after.receipt_width, now));
    TRY(settings::Set(tx, "receipt_footer", after.receipt_footer, now));
    // Stored from the same JSON that is audited. An unlimited owner is written as null, which
    // OverlayCap reads back as no limit.
    TRY(settings::Set(tx, "discount_caps", after_json["discount_caps"], now));
    const ordered_json before_json = ToJSON(before);
    TRY(audit::Record(tx, {.user_id = user_id,
                           .action = "settings.pos",
                           .entity = "setting",
                           .before = &before_json,
                           .after = &after_json,
                           .at = now}));
    return after;
  });
}

}  // namespace tavro::sales
