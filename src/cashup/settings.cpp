/*
 * Reads and changes the cash-up threshold held in the settings store. GetSettings and
 * UpdateSettings both read through ThresholdTx; the update does so inside its transaction, so the
 * audited old value is the one being replaced there. Variance stands apart and touches no
 * database.
 */
#include "settings/settings.hpp"

#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "cashup/errors.hpp"
#include "cashup/internal.hpp"
#include "cashup/service.hpp"
#include "db/tx.hpp"
#include "money/money.hpp"
#include "users/errors.hpp"

namespace tavro::cashup {

namespace internal {

Result<std::int64_t> ThresholdTx(db::Conn& c) {
  // Starts at the default, which stands as the answer whenever Get succeeds without assigning v.
  std::int64_t v = kDefaultThreshold;
  TRY(settings::Get(c, kThresholdKey, v));
  return v;
}

// Counted minus expected: 9500 against 10000 gives -500, a shortfall. If either is missing the
// result is empty, not zero, which would read as a match.
Result<std::optional<std::int64_t>> Variance(std::optional<std::int64_t> counted,
                                             std::optional<std::int64_t> expected) {
  if (!counted || !expected) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(TRY(money::Sub(*counted, *expected)));
}

}  // namespace internal

Result<Settings> Service::GetSettings() const {
  return pool.Read([](db::Conn& c) -> Result<Settings> { return Settings{TRY(internal::ThresholdTx(c))}; });
}

Result<Settings> Service::UpdateSettings(std::int64_t threshold, const users::User& actor) const {
  if (actor.id.empty() || actor.role != users::Role::Owner) return Fail(users::ErrForbidden());
  // Both ends are allowed: 0 and kMaxThreshold pass, -1 fails.
  if (threshold < 0 || threshold > kMaxThreshold) return Fail(ErrInvalidThreshold());
  return db::WithTx(pool, [&](db::Conn& tx) -> Result<Settings> {
    const Settings old{TRY(internal::ThresholdTx(tx))};
    const Settings now_set{threshold};
    const Instant now = clock.Now();
    TRY(settings::Set(tx, kThresholdKey, threshold, now));
    const nlohmann::ordered_json before = ToJSON(old), after = ToJSON(now_set);
    TRY(audit::Record(tx, {.user_id = actor.id,
                           .action = "settings.cashup",
                           .entity = "setting",
                           .before = &before,
                           .after = &after,
                           .at = now}));
    return now_set;
  });
}

}  // namespace tavro::cashup
