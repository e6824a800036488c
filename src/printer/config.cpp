/*
 * Reads and stores the printer configuration as one JSON value in the settings. readConfig lays
 * the stored keys over the defaults of Config and serves both reading and saving; SetConfig builds
 * a whole new value, checks it before opening a transaction, and then writes it together with its
 * audit entry.
 */
#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "db/tx.hpp"
#include "httpx/encode.hpp"
#include "printer/printer.hpp"
#include "settings/settings.hpp"
#include "text/text.hpp"

namespace tavro::printer {

namespace {

constexpr std::string_view kKey = "printer";

// One key of the stored value over its default: absent or null keeps it.
template <class T>
Result<void> over(const nlohmann::ordered_json& stored, const char* key, T& dest) {
  const auto it = stored.find(key);
  if (it == stored.end() || it->is_null()) return {};
  // The type is checked first because get would throw on a mismatch, while callers expect a
  // Result. Any T other than bool is taken to be a string.
  const bool fits = std::is_same_v<T, bool> ? it->is_boolean() : it->is_string();
  if (!fits) return Fail(std::string("printer settings: ") + key + " has the wrong type");
  dest = it->get<T>();
  return {};
}

Result<Config> readConfig(db::Conn& c) {
  Config cfg;
  nlohmann::ordered_json stored;
  // Nothing stored yet gives the defaults, not an error.
  if (!TRY(settings::Get(c, kKey, stored))) return cfg;
  if (!stored.is_object()) return Fail("printer settings: not a JSON object");
  TRY(over(stored, "kind", cfg.kind));
  TRY(over(stored, "address", cfg.address));
  TRY(over(stored, "queue", cfg.queue));
  TRY(over(stored, "auto_print", cfg.auto_print));
  return cfg;
}

}  // namespace

TAVRO_JSON_REPLY(Config)

Result<Config> Service::GetConfig() const {
  return pool_.Read([](db::Conn& c) { return readConfig(c); });
}

Result<Config> Service::SetConfig(std::string_view user_id, std::string_view kind, std::string_view address,
                                  std::string_view queue, bool auto_print) {
  Config next;
  next.auto_print = auto_print;
  if (kind == "none") {
    next.kind = "none";
  } else if (kind == "network") {
    next.kind = "network";
    next.address = text::Trim(address);
    TRY(NormalizeAddress(next.address));
  } else if (kind == "usb") {
    next.kind = "usb";
    next.queue = text::Trim(queue);
    if (next.queue.empty()) return Fail(ErrInvalidQueue());
  } else {
    return Fail(ErrInvalidKind());
  }
  return db::WithTx(pool_, [&](db::Conn& tx) -> Result<Config> {
    // Read inside the transaction, so that the old value in the audit entry is the one being
    // replaced.
    const Config before = TRY(readConfig(tx));
    const Instant now = clock_.Now();
    const nlohmann::ordered_json old_json = ToJSON(before), new_json = ToJSON(next);
    TRY(settings::Set(tx, kKey, new_json, now));
    TRY(audit::Record(tx, {.user_id = user_id,
                           .action = "settings.printer",
                           .entity = "setting",
                           .before = &old_json,
                           .after = &new_json,
                           .at = now}));
    return next;
  });
}

}  // namespace tavro::printer
