/*
 * Stores the owner's notices in the data folder's notice list, reading that list first to keep
 * repeats out: by kind for the damaged key and the full disk, by id for a port change. The id that
 * NoteLANPortChanged returns is meant for ClearStaleLANPortNotices, as the one notice to keep. The
 * disk-full notice comes from a thread that sleeps in fsx::WaitDiskFull and retries until
 * postDiskFull reports it stored.
 */
#include "app/notices.hpp"

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "fsx/fsx.hpp"
#include "logging/logging.hpp"
#include "system/lan.hpp"
#include "system/notices.hpp"

namespace tavro::app {
namespace {

constexpr const char* kKeyDamaged = "backup_key_damaged";
constexpr const char* kPortChanged = "lan_port_changed";
constexpr const char* kDiskFull = "disk_full";

// How soon a notice the full disk refused is tried again.
constexpr std::chrono::seconds kDiskFullRetry{5};

// An unreadable list is logged under `what` and counts as empty, so the callers still try to add
// their notice instead of dropping it.
std::vector<system::Notice> ListOrEmpty(const std::string& data_dir, const char* what) {
  auto list = system::ListNotices(data_dir);
  if (list) return std::move(*list);
  logging::Warn(what, {{"err", list.error()}});
  return {};
}

}  // namespace

// Matched by kind, as no id is chosen here. Once the owner dismisses the notice, the next call
// with the key still damaged posts it again.
void NoteBackupKeyDamaged(const std::string& data_dir) {
  for (const auto& n : ListOrEmpty(data_dir, "backup key notice: read notices"))
    if (n.kind == kKeyDamaged) return;
  auto added = system::AddNotice(
      data_dir,
      {.id = "",
       .kind = kKeyDamaged,
       .message = "The backup key file is damaged, so encrypted backups are off. Local backups still "
                  "run. Contact support.",
       .at = {}});
  if (!added) logging::Warn("backup key notice: add", {{"err", added.error()}});
}

// A failed lookup and an empty one both end in the localhost URL, so the result holds one to three
// entries and callers can join it without a check for empty.
std::vector<std::string> LanURLs(int port) {
  const std::string suffix = ":" + std::to_string(port);
  std::vector<std::string> urls;
  if (auto addrs = system::LANAddresses(); addrs) {
    for (const auto& a : *addrs) {
      if (urls.size() == 3) break;
      urls.push_back("http://" + a + suffix);
    }
  }
  if (urls.empty()) urls.push_back("http://localhost" + suffix);
  return urls;
}

std::string NoteLANPortChanged(const std::string& data_dir, int saved, int in_use) {
  // Ports 47815 and 47816 give "lan_port_changed-47815-47816", so the same fallback on a later
  // start finds its own notice, while another fallback port gets a new one.
  const std::string id =
      std::string(kPortChanged) + "-" + std::to_string(saved) + "-" + std::to_string(in_use);
  for (const auto& n : ListOrEmpty(data_dir, "lan port notice: read notices"))
    if (n.id == id) return id;
  std::string joined;
  for (const auto& url : LanURLs(in_use)) joined += (joined.empty() ? "" : " or ") + url;
  const std::string message = "Port " + std::to_string(saved) + " was busy, so Tavro is using " +
                              std::to_string(in_use) + " today. Devices must open " + joined + ".";
  auto added = system::AddNotice(data_dir, {.id = id, .kind = kPortChanged, .message = message, .at = {}});
  if (!added) logging::Warn("lan port notice: add", {{"err", added.error()}});
  return id;
}

// Unlike the posting functions, this stops when the list cannot be read, since the ids to dismiss
// come from it.
void ClearStaleLANPortNotices(const std::string& data_dir, const std::string& keep) {
  auto list = system::ListNotices(data_dir);
  if (!list) {
    logging::Warn("lan port notice: read notices", {{"err", list.error()}});
    return;
  }
  std::set<std::string> dismissed;  // one dismissal removes every notice with that id
  for (const auto& n : *list) {
    // The insert comes last, so only ids due for dismissal enter the set. With ids A, A, B and
    // `keep` B, A is dismissed once and B stays.
    if (n.kind != kPortChanged || (!keep.empty() && n.id == keep) || !dismissed.insert(n.id).second) continue;
    if (auto gone = system::DismissNotice(data_dir, n.id); !gone)
      logging::Warn("lan port notice: clear", {{"err", gone.error()}});
  }
}

// True once a disk-full notice is stored.
bool postDiskFull(const std::string& data_dir) {
  // An unreadable list counts as not stored, so the task comes back later instead of adding a
  // notice that may be there already.
  auto list = system::ListNotices(data_dir);
  if (!list) return false;
  for (const auto& n : *list)
    if (n.kind == kDiskFull) return true;
  auto added = system::AddNotice(
      data_dir, {.id = "",
                 .kind = kDiskFull,
                 .message = "The computer's disk became full, and Tavro could not save some changes while it "
                            "was. Free some space on the disk, then check that the latest sales and payments "
                            "are there.",
                 .at = {}});
  return added.has_value();
}

namespace detail {
std::function<void()> StartDiskFullTask(std::function<bool()> post, std::chrono::milliseconds retry) {
  // The thread sits behind a shared_ptr because std::function needs a copyable callable and a
  // jthread can only be moved.
  auto task = std::make_shared<std::jthread>([post = std::move(post), retry](std::stop_token stop) {
    std::uint64_t seen = 0;  // failures of the start-up count too
    bool pending = false;
    for (;;) {
      // While nothing is pending, a wait that ends with `now` equal to `seen` just goes round
      // again; the 24 hours are only a bound on one sleep.
      const auto limit = pending ? retry : std::chrono::milliseconds(std::chrono::hours(24));
      const std::uint64_t now = fsx::WaitDiskFull(stop, seen, limit);
      if (stop.stop_requested()) return;
      // Logged before `pending` is set, so further failures while a notice waits to be stored do
      // not repeat the line.
      if (now != seen && !pending) logging::Error("the disk is full; changes were not saved", {});
      if (now != seen) pending = true;
      seen = now;
      if (!pending) continue;
      // Reached after a new failure and after a retry's wait alike. If one failure makes the count
      // 1 and the refused post makes it 2, `seen` becomes 2 and the next wait can last the full
      // `retry`.
      pending = !post();
      // The full disk refusing the notice is a failure of its own; it must
      // not wake this task again at once, or it would try without pause.
      if (pending) seen = fsx::DiskFullCount();
    }
  });
  // Copies of this function share the one thread. After the first join joinable() is false, so a
  // second call does nothing.
  return [task] {
    task->request_stop();
    if (task->joinable()) task->join();
  };
}
}  // namespace detail

std::function<void()> StartDiskFullNotices(const std::string& data_dir) {
  // The path is copied into the task, since the thread can outlive the caller's string.
  return detail::StartDiskFullTask([data_dir] { return postDiskFull(data_dir); }, kDiskFullRetry);
}

}  // namespace tavro::app
