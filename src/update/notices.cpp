// The owner's notices about updates: one when a new version is staged, one
// when a new version did not start and the previous one came back.
#include "system/notices.hpp"

#include <vector>

#include "backup/backup.hpp"
#include "logging/logging.hpp"
#include "update/start.hpp"

namespace tavro::update {
namespace {

// A kind is also the start of its notices' ids: "update_ready" and v1.5.0 make
// "update_ready-v1.5.0". clearNotices takes the version back out of the id, so the two must keep
// the same form.
constexpr const char* kReadyKind = "update_ready";
constexpr const char* kRolledBackKind = "update_rolled_back";

std::string readyID(const std::string& version) { return std::string(kReadyKind) + "-" + version; }

bool noticeOpen(const std::string& data_dir, const std::string& id) {
  auto list = system::ListNotices(data_dir);
  // An unreadable list counts as no open notice, so the caller still tries to add its own.
  if (!list) {
    logging::Warn("notices: read", {{"err", list.error()}});
    return false;
  }
  for (const auto& n : *list)
    if (n.id == id) return true;
  return false;
}

// Dismisses each notice of `kind` whose id, less its "<kind>-" prefix, is
// stale; failures are logged and the loop goes on.
void clearNotices(const std::string& data_dir, const std::string& kind,
                  const std::function<bool(const std::string&)>& stale, const char* read_failed,
                  const char* clear_failed) {
  auto list = system::ListNotices(data_dir);
  if (!list) {
    logging::Warn(read_failed, {{"kind", kind}, {"err", list.error()}});
    return;
  }
  const std::string prefix = kind + "-";
  for (const auto& n : *list) {
    if (n.kind != kind) continue;
    // "update_ready-v1.5.0" gives "v1.5.0"; an id without the prefix is handed to `stale` whole.
    const std::string version = n.id.starts_with(prefix) ? n.id.substr(prefix.size()) : n.id;
    if (!stale(version)) continue;
    if (auto done = system::DismissNotice(data_dir, n.id); !done)
      logging::Warn(clear_failed, {{"kind", kind}, {"err", done.error()}});
  }
}

// The new version had migrated the database and the pre-migration copy was
// put back.
bool databaseRolledBack(const std::string& data_dir, const SwapState& record) {
  auto state = backup::ReadMigrationState(data_dir);
  // A migration state that is unreadable or absent counts as no, and the owner's message then goes
  // without its sentence about sales.
  if (!state || !*state) return false;
  const backup::MigrationState& m = **state;
  // Three things must hold: the snapshot differs from the one in the swap record, so a migration
  // came after the swap; some copy was put back; and it was that same snapshot. With a recorded, b
  // as the snapshot and b put back the answer is true; with a put back instead it is false.
  return m.snapshot != record.prev_snapshot && !m.rolled_back.empty() && m.rolled_back == m.snapshot;
}

}  // namespace

void ClearStaleUpdateNotices(const std::string& data_dir, const std::string& current) {
  clearNotices(
      data_dir, kReadyKind,
      [&](const std::string& v) {
        auto newer = Newer(v, current);
        // A notice is stale when its version is the running one or older. If either text is not a
        // version, Newer fails and the notice stays.
        return newer.has_value() && !*newer;
      },
      "update notices: read", "update notices: clear");
}

void NoteUpdateReady(const std::string& data_dir, const std::string& version) {
  const std::string id = readyID(version);
  // Keeps a repeated call for the same version from posting a second notice.
  if (noticeOpen(data_dir, id)) return;
  auto added = system::AddNotice(
      data_dir,
      {.id = id,
       .kind = kReadyKind,
       .message = "Tavro " + version +
                  " is ready to install. Click Restart now (in Settings, About) or restart the computer.",
       .at = {}});
  if (!added) logging::Warn("update ready notice: add", {{"err", added.error()}});
}

void NoteUpdateRolledBack(const std::string& data_dir) {
  auto read = ReadSwapState(data_dir);
  if (!read) {
    logging::Warn("update rollback notice: read state", {{"err", read.error()}});
    return;
  }
  // Only a finished rollback that names the failed version is announced; no record at all is the
  // ordinary case and is not logged.
  if (!*read || (*read)->phase != "rolled_back" || (*read)->to.empty()) return;
  const SwapState& st = **read;
  // Both texts go into the owner's message, and `to` into the notice id as well, so each must be a
  // proper version first.
  for (const std::string* v : {&st.to, &st.from}) {
    if (auto ok = ParseSemver(*v); !ok) {
      logging::Warn("update rollback notice: bad version in update state", {{"err", ok.error()}});
      return;
    }
  }
  // The version that failed is no longer ready to install.
  clearNotices(
      data_dir, kReadyKind, [&](const std::string& v) { return SameVersion(v, st.to); },
      "update rollback notice: read notices", "update rollback notice: clear the ready notice");
  // The mark is kept apart from the notice list, so a notice the owner has dismissed does not come
  // back. This test follows the clearing above, which therefore runs on every call.
  if (RollbackNoticed(data_dir, st.to)) return;
  const std::string id = std::string(kRolledBackKind) + "-" + st.to;
  // The notice can already be there when an earlier call added it but could not set the mark; then
  // only the mark is tried again.
  if (!noticeOpen(data_dir, id)) {
    std::string message = "Tavro " + st.to + " didn't start properly, so Tavro went back to " + st.from +
                          ". Your data is safe.";
    if (databaseRolledBack(data_dir, st))
      message +=
          " Any sales made in the new version are kept in a separate copy; call for help if you need them.";
    if (auto added =
            system::AddNotice(data_dir, {.id = id, .kind = kRolledBackKind, .message = message, .at = {}});
        !added) {
      // Tried again at the next start.
      logging::Warn("update rollback notice: add", {{"err", added.error()}});
      // Leaves before the mark is set; marking now would lose the announcement for good.
      return;
    }
  }
  // Set last, once the notice is known to be in the list: the other order could mark a rollback
  // that was never announced.
  if (auto marked = MarkRollbackNoticed(data_dir, st.to); !marked)
    logging::Warn("update rollback notice: mark noticed", {{"err", marked.error()}});
}

}  // namespace tavro::update
