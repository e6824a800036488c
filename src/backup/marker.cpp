// The restore folder's records (staged.json, pending.json), the names a
// restore gives the files it keeps, and the free-space check before a large
// write.
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "backup/internal.hpp"
#include "base/instant.hpp"
#include "base/path.hpp"
#include "fsx/fsx.hpp"
#include "logging/logging.hpp"

namespace tavro::backup {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A text member, "" when absent; another type is an error.
Result<std::string> textOf(const json& j, const char* key) {
  auto it = j.find(key);
  // An explicit null counts as absent, so both read as the empty string.
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Fail(std::string("\"") + key + "\" is not text");
  return it->get<std::string>();
}

// Goes through textOf, so an absent, null or empty member means no time, while text that does not
// parse is an error and not silently dropped.
Result<std::optional<Instant>> timeOf(const json& j, const char* key) {
  const std::string text = TRY(textOf(j, key));
  if (text.empty()) return std::optional<Instant>();
  auto at = ParseJSONInstant(text);
  if (!at) return Fail(std::string("\"") + key + "\" is not a time");
  return at;
}

Result<json> objectOf(std::string_view text) {
  // With exceptions switched off, bad syntax yields a discarded value, which is no object either,
  // so one check refuses broken text as well as arrays and plain values.
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return Fail("not a JSON object");
  return j;
}

}  // namespace

std::string RestoreDir(const std::string& data_dir) { return data_dir + "/restore"; }

// Optional members are left out when empty, and DecodeStagedMeta turns an absent member back into
// the same empty value, so a record survives the round trip.
std::string EncodeStagedMeta(const StagedMeta& m) {
  ordered_json j = {{"source", m.source}};
  if (!m.recovery_key.empty()) j["recovery_key"] = m.recovery_key;
  if (m.last_activity_at) j["last_activity_at"] = FormatJSONInstant(*m.last_activity_at);
  if (!m.staged_id.empty()) j["staged_id"] = m.staged_id;
  return j.dump();
}

Result<StagedMeta> DecodeStagedMeta(std::string_view text) {
  const json j = TRY(objectOf(text));
  StagedMeta m;
  m.source = TRY(textOf(j, "source"));
  m.recovery_key = TRY(textOf(j, "recovery_key"));
  m.last_activity_at = TRY(timeOf(j, "last_activity_at"));
  m.staged_id = TRY(textOf(j, "staged_id"));
  return m;
}

// Only "staged", "source" and "at" are written unconditionally; "applied" appears only when true,
// since its absence reads as false.
std::string EncodePendingMarker(const PendingMarker& m) {
  ordered_json j = {{"staged", m.staged}};
  if (!m.recovery_key.empty()) j["recovery_key"] = m.recovery_key;
  j["source"] = m.source;
  j["at"] = FormatJSONInstant(m.at);
  if (m.last_activity_at) j["last_activity_at"] = FormatJSONInstant(*m.last_activity_at);
  if (m.applied) j["applied"] = true;
  if (!m.kept_key.empty()) j["kept_key"] = m.kept_key;
  if (!m.revert.empty()) j["revert"] = m.revert;
  if (!m.set_aside.empty()) j["set_aside"] = m.set_aside;
  return j.dump();
}

// Unknown members are ignored, but a known one of the wrong type fails the whole record. The two
// file names must equal their own last path component: "a/b" has the file name "b" and is refused.
Result<PendingMarker> DecodePendingMarker(std::string_view text) {
  const json j = TRY(objectOf(text));
  PendingMarker m;
  m.staged = TRY(textOf(j, "staged"));
  m.recovery_key = TRY(textOf(j, "recovery_key"));
  m.source = TRY(textOf(j, "source"));
  // A marker without a time is still accepted and gets the clock's epoch.
  m.at = TRY(timeOf(j, "at")).value_or(Instant{});
  m.last_activity_at = TRY(timeOf(j, "last_activity_at"));
  if (auto it = j.find("applied"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return Fail("\"applied\" is not true or false");
    m.applied = it->get<bool>();
  }
  m.kept_key = TRY(textOf(j, "kept_key"));
  m.revert = TRY(textOf(j, "revert"));
  m.set_aside = TRY(textOf(j, "set_aside"));
  // Names of files this system made: never a path elsewhere.
  for (const std::string* name : {&m.kept_key, &m.set_aside})
    if (!name->empty() && *name != PathText(PathOf(*name).filename()))
      return Fail("a file name holds a folder");
  // Empty means no revert step. An unknown word is an error, so it cannot be mistaken for that.
  if (m.revert != "" && m.revert != "set_aside" && m.revert != "put_back")
    return Fail("\"revert\" is not a known step");
  return m;
}

// Keeps three outcomes apart: no marker file is success with an empty optional, a failed read
// returns its own error, and a file that does not decode is reported as unreadable. A caller must
// check the result before the optional, or a damaged marker would look like no restore at all.
Result<std::optional<PendingMarker>> ReadPendingMarker(const std::string& data_dir) {
  auto text = fsx::ReadFile(RestoreDir(data_dir) + "/" + std::string(kPendingMarker));
  if (!text) {
    if (text.error().Is(fsx::ErrNotExist)) return std::optional<PendingMarker>();
    return Fail(text.error());
  }
  auto m = TRY_WRAP(DecodePendingMarker(*text), "marker unreadable");
  return std::optional<PendingMarker>(std::move(m));
}

// Mode 0600 matters because the marker can carry the recovery key.
Result<void> WritePendingMarker(const std::string& data_dir, const PendingMarker& m) {
  return fsx::WriteFileAtomic(RestoreDir(data_dir) + "/" + std::string(kPendingMarker),
                              EncodePendingMarker(m), 0600);
}

// The stamp has whole seconds, so two instants within one second give the same path;
// FreeRestoreTime picks a time that avoids such a clash.
std::string PreRestorePath(const std::string& data_dir, Instant at) {
  return data_dir + "/backups/pre-restore-" + Stamp(at) + ".db";
}

// A bare name without a folder, as DecodePendingMarker requires of kept_key.
std::string KeptKeyName(Instant at) { return "backup.key.pre-restore-" + Stamp(at); }

// Tries whole seconds from now on until neither the database copy nor the kept key of that stamp
// exists: 09:05:00.7 becomes 09:05:00, or 09:05:01 if that is taken. One time then serves for both
// names.
Instant FreeRestoreTime(const std::string& data_dir, Instant now) {
  Instant at = std::chrono::floor<std::chrono::seconds>(now);
  auto taken = [&](Instant t) {
    const std::string pre = PreRestorePath(data_dir, t);
    // A leftover -wal file also blocks the name, because SQLite would take it for the log of a new
    // database placed beside it.
    return Exists(pre) || Exists(pre + "-wal") || Exists(data_dir + "/backups/" + KeptKeyName(t));
  };
  while (taken(at)) at += std::chrono::seconds(1);
  return at;
}

TAVRO_FIXED_ERROR(ErrNotEnoughSpace, apperr::Conflict, "not_enough_space",
                  "There isn't enough free disk space for this restore. Free some space, then try again.")

Result<void> EnsureFreeSpace(const std::string& folder, std::int64_t need) {
  std::int64_t free = 0;
  // The end-to-end tests play a full disk through TAVRO_TEST_FREE_BYTES;
  // without it the disk is asked.
  if (const char* fake = std::getenv("TAVRO_TEST_FREE_BYTES"); fake && *fake) {
    // Text that does not start with a number reads as 0, which plays a completely full disk.
    free = std::strtoll(fake, nullptr, 10);
  } else {
    std::error_code ec;
    const fs::space_info info = fs::space(PathOf(folder), ec);
    if (ec) return Fail("free disk space of " + folder + ": " + ec.message());
    // "available" is what an unprivileged process may use, which can be less than the space that
    // is free.
    free = static_cast<std::int64_t>(info.available);
  }
  // An exact fit is enough: a need of 500 passes with 500 free and fails with 499.
  if (free >= need) return {};
  logging::Warn("not enough free disk space", {{"folder", folder}, {"need", need}, {"free", free}});
  return Fail(ErrNotEnoughSpace().WithDetails({{"need_bytes", need}, {"free_bytes", free}}));
}

}  // namespace tavro::backup
