/*
 * Finds a newer signed release, stages it in the data folder and hands out the request that gets
 * it installed. Check starts a worker thread or joins the one running; the worker goes through
 * run, check and stage, and ready.json is written last, once the files it names are complete.
 * Callers share the outcome through a Flight, while mu_ guards which flight, worker and poller are
 * current. What is staged lives in files and not in members, so Current and Install read it again
 * at each call. Start adds a thread that calls Check on a timer; Close ends both threads.
 */
#include "update/checker.hpp"

#include <algorithm>
#include <filesystem>

#include "apperr/apperr.hpp"
#include "backup/backup.hpp"
#include "base/path.hpp"
#include "fsx/fsx.hpp"
#include "logging/logging.hpp"
#include "sha256/sha256.hpp"
#include "system/info.hpp"
#include "update/internal.hpp"

namespace tavro::update {
namespace {

namespace fs = std::filesystem;

// 1 << 20 is 1,048,576 bytes: a manifest of exactly that size is taken, and get refuses one byte
// more.
constexpr std::size_t kManifestLimit = 1 << 20;
constexpr std::size_t kSignatureLimit = 4096;
// Deadlines are counted from the start of each request, so the manifest and its signature have 30
// seconds each.
constexpr auto kFetchTimeout = std::chrono::seconds(30);
constexpr auto kDownloadTimeout = std::chrono::minutes(20);
constexpr auto kRetryAfterFailure = std::chrono::minutes(15);
// The data folder and everything in it are the owner's only.
constexpr unsigned kPrivateFile = 0600;

TAVRO_FIXED_ERROR(ErrNotReady, apperr::Conflict, "update_not_ready", "No update is ready to install.")
TAVRO_FIXED_ERROR(ErrNoLauncher, apperr::Conflict, "update_no_launcher",
                  "Tavro can't restart itself here. Restart the computer to install the update.")
TAVRO_FIXED_ERROR(ErrUnverified, apperr::Conflict, "update_unverified",
                  "Tavro is still checking the last update. Try again in a few minutes.")

Result<std::int64_t> diskFreeBytes(const std::string& folder) {
  std::error_code ec;
  // `available` and not `free`: on a disk with reserved blocks an ordinary process can use less
  // than what is free.
  const fs::space_info info = fs::space(PathOf(folder), ec);
  if (ec) return Fail("free disk space of " + folder + ": " + ec.message());
  return static_cast<std::int64_t>(info.available);
}

// A failure is logged and not returned, so that stage still reports the error that made it clean
// up.
void removeFolder(const std::string& folder) {
  std::error_code ec;
  fs::remove_all(PathOf(folder), ec);
  if (ec) logging::Warn("update: remove download folder", {{"folder", folder}, {"err", ec.message()}});
}

// Makes `folder` and its missing parents, each new one the owner's only
// (0700), as the whole data folder is.
Result<void> makeFolders(const std::string& folder) {
  std::error_code ec;
  const fs::path path = PathOf(folder);
  // From the root on: a drive's name alone ("Z:") names the drive's current
  // folder, which is no folder to make and may not answer as one.
  fs::path made = path.root_path();
  for (const fs::path& part : path.relative_path()) {
    made /= part;
    if (fs::is_directory(made, ec)) continue;
    // A false without an error means that the folder has appeared since the test above, which is
    // no failure.
    if (!fs::create_directory(made, ec) && ec) return Fail(PathText(made) + ": " + ec.message());
    // create_directory takes no mode, so the folder is narrowed in a second step. Folders that
    // existed before keep the permissions they had.
    fs::permissions(made, fs::perms(0700), fs::perm_options::replace, ec);
    if (ec) return Fail(PathText(made) + ": " + ec.message());
  }
  return {};
}

}  // namespace

// The running check: its result, once done, for everyone who waits on it.
struct Checker::Flight {
  // Guards the fields below. It is never held together with Checker::mu_, so the two need no order
  // between them.
  std::mutex mu;
  // The _any kind, because its wait takes a stop token and std::condition_variable's does not.
  std::condition_variable_any cv;
  bool done = false;
  Status status;
  Result<void> result;
};

// Shared by the checker and the stop function that Start gives: either may call Stop, in any
// order. The polling task itself must not, as a thread can't join itself.
struct Checker::Poller {
  std::jthread task;
  std::once_flag stopped;
  // The first call ends the task and waits for it; later calls do nothing.
  void Stop() {
    // A second caller that comes while the first still joins blocks here until the join is over,
    // so each Stop returns with the task ended.
    std::call_once(stopped, [this] {
      task.request_stop();
      if (task.joinable()) task.join();
    });
  }
};

Checker::Checker(std::string data_dir, std::string current, std::string public_key, CheckerOptions options)
    : data_dir_(std::move(data_dir)),
      current_(std::move(current)),
      pub_(std::move(public_key)),
      options_(std::move(options)) {}

// Both threads use this object's members, so they must have ended before the members go.
Checker::~Checker() { Close(); }

void Checker::WithInstall(std::function<void()> install) { install_ = std::move(install); }
void Checker::WithAfterCheck(std::function<void(const Status&)> after) { after_check_ = std::move(after); }

bool Checker::Enabled() const {
  return ParseSemver(current_).has_value() && !options_.base_url.empty() && pub_.size() == 32;
}

std::string Checker::readyVersion() const { return ReadyVersion(data_dir_, current_); }

// True while the running version is itself an update whose swap is not settled. SameVersion
// compares versions and not texts, so a state naming v01.4.0 counts for a running v1.4.0. A state
// that is absent or can't be read counts as no swap.
bool Checker::swapUnverified() const {
  auto st = ReadSwapState(data_dir_);
  return st && *st && SameVersion((*st)->to, current_) &&
         ((*st)->phase == "swapping" || (*st)->phase == "swapped");
}

// Tests what Install tests, except the staged file's contents: install_now can be true while
// Install still refuses a damaged file.
bool Checker::canInstallNow(const std::string& ready) const {
  return !ready.empty() && install_ && !swapUnverified();
}

Status Checker::Current() const {
  Status s = ReadStatus(data_dir_);
  s.enabled = Enabled();
  s.current = current_;
  s.ready = readyVersion();
  s.install_now = canInstallNow(s.ready);
  // A build with updates off doesn't show what an earlier check saved. Only the answer is cleared;
  // the file on disk stays as it is.
  if (!s.enabled) {
    s.latest.clear();
    s.last_checked_at.reset();
    s.error.clear();
  }
  return s;
}

Checker::Checked Checker::Check(std::stop_token caller) {
  std::shared_ptr<Flight> flight;
  {
    std::lock_guard lock(mu_);
    // Tested under mu_, which Close holds when it fires life_, so no worker can start after Close
    // has taken worker_ away.
    if (life_.stop_requested()) return {Current(), Fail(ErrStopped)};
    flight = flight_;
    // Called with mu_ held, so the hook must not call Check or Close.
    if (flight && options_.on_join) options_.on_join();
    if (!flight) {
      flight = std::make_shared<Flight>();
      flight_ = flight;
      // The previous check's thread has cleared flight_ already, so it is
      // about to end and needs the lock no more.
      if (worker_.joinable()) worker_.join();
      worker_ = std::jthread([this, flight] {
        Checked done = run(life_.get_token());
        {
          // The order of these steps matters: the result is stored, flight_ is cleared, and only
          // then is `done` set. A caller that has its answer and asks again at once finds no
          // flight and gets a new check, not the old result.
          std::lock_guard f(flight->mu);
          flight->status = std::move(done.status);
          flight->result = std::move(done.result);
        }
        {
          std::lock_guard l(mu_);
          flight_.reset();
        }
        {
          std::lock_guard f(flight->mu);
          flight->done = true;
        }
        flight->cv.notify_all();
      });
    }
  }
  std::unique_lock lock(flight->mu);
  // Gives the predicate's value, so a check that is done when `caller` fires still hands over its
  // result.
  if (!flight->cv.wait(lock, caller, [&] { return flight->done; })) {
    // Current reads files; the worker needs this lock to store its result and must not wait for
    // that.
    lock.unlock();
    return {Current(), Fail(ErrStopped)};
  }
  return {flight->status, flight->result};
}

void Checker::Close() {
  std::jthread worker;
  std::shared_ptr<Poller> poller;
  {
    std::lock_guard lock(mu_);
    life_.request_stop();
    // Moved out under the lock and joined after it: the worker takes mu_ to clear flight_, so
    // joining it with the lock held would never end.
    worker = std::move(worker_);
    poller = poller_;
  }
  // The task may be waiting in Check; its own stop request ends that wait, whether or not the
  // worker is done.
  if (poller) poller->Stop();
  if (worker.joinable()) worker.join();
}

Checker::Checked Checker::run(std::stop_token stop) {
  if (!Enabled()) {
    // Said once, at the first check, so that a build without a release
    // channel (a development build among them) warns at no check at all.
    std::call_once(off_, [this] {
      const char* why = !ParseSemver(current_)      ? "this build's version is not a release version"
                        : options_.base_url.empty() ? "this build has no release address"
                                                    : "this build has no usable update key";
      logging::Info("updates are off", {{"reason", why}, {"version", current_}});
    });
    return {Current(), {}};
  }
  Status s = Current();
  // Set before the fetch, so a failed check moves the time as well.
  s.last_checked_at = options_.clock->Now();
  Result<void> result = check(stop, s);
  // Read again, since check may have staged a version after Current was taken.
  s.ready = readyVersion();
  s.install_now = canInstallNow(s.ready);
  s.error.clear();
  // The log and the result keep the full cause; the saved status gets only the general sentence.
  if (!result) {
    logging::Warn("update check failed", {{"err", result.error()}});
    s.error = kCheckFailedText;
  }
  if (auto saved = WriteStatus(data_dir_, s); !saved)
    logging::Warn("update status not saved", {{"err", saved.error()}});
  // Runs before the flight is marked done: callers get their result only after the hook returns,
  // and a hook that waited for this check would wait for itself.
  if (after_check_) after_check_(s);
  return {std::move(s), std::move(result)};
}

Result<void> Checker::check(std::stop_token stop, Status& s) {
  std::string base = options_.base_url;
  while (base.ends_with('/')) base.pop_back();
  const std::string manifest =
      TRY_WRAP(get(stop, base + "/manifest.json", kManifestLimit, kFetchTimeout), "fetch manifest");
  const std::string signature = TRY_WRAP(
      get(stop, base + "/manifest.json.sig", kSignatureLimit, kFetchTimeout), "fetch manifest signature");
  const Manifest m = TRY(Verify(manifest, signature, pub_));
  // Put back when the release has no file for this computer, so that `latest` doesn't name a
  // version it can't get.
  const std::string previous = s.latest;
  s.latest = m.version;
  // A running version outside the syntax fails here; such a build has
  // updates off, so it never gets this far.
  if (!TRY(Newer(m.version, current_))) return {};
  const std::string key = options_.platform ? options_.platform() : std::string();
  if (key.empty()) {
    std::call_once(unsupported_, [] {
      logging::Warn("updates: no Tavro build is published for this computer, so it is never updated",
                    {{"os", system::BuildOS()}, {"arch", system::BuildArch()}});
    });
    s.latest = previous;
    return {};
  }
  const auto entry = m.files.find(key);
  if (entry == m.files.end()) {
    s.latest = previous;
    return {};
  }
  return stage(stop, m, entry->second, manifest, signature);
}

// Succeeds without staging anything when the version was rolled back, a newer one is staged, or
// this one is already there intact.
Result<void> Checker::stage(std::stop_token stop, const Manifest& m, const File& f, std::string_view manifest,
                            std::string_view signature) {
  // A version that was rolled back is never staged again; only a newer one.
  if (RolledBackTo(data_dir_, m.version)) return {};
  TRY(Validate(f));
  const std::string rel = StagedFile(m.version);
  const std::string updates = data_dir_ + "/updates";
  const std::string folder = updates + "/" + m.version;
  const std::string target = folder + "/" + BinaryName();

  auto ready = ReadReady(data_dir_);
  if (ready && *ready) {
    const Ready& r = **ready;
    // A newer staged version stays, also when the release folder went back.
    if (!RolledBackTo(data_dir_, r.version)) {
      // With v1.6.0 staged and v1.5.0 published, Newer is true and nothing is downloaded.
      if (auto newer = Newer(r.version, m.version); newer && *newer) return {};
    }
    if (r.version == m.version && r.sha256 == f.sha256 && r.file == rel) {
      // A matching ready.json is not enough: the file is hashed again, and a damaged one falls
      // through to be cleared and fetched anew.
      if (auto sum = HashFile(target); sum && *sum == f.sha256) return {};
    }
  }

  std::error_code ec;
  fs::remove_all(PathOf(folder), ec);
  if (ec) return Fail("clear old download: " + ec.message());
  TRY_WRAP(makeFolders(folder), "make download folder");

  // Until ready.json is written, a failure takes the version folder with it.
  auto staged = [&]() -> Result<void> {
    const std::int64_t free =
        TRY_WRAP(options_.free_bytes ? options_.free_bytes(folder) : diskFreeBytes(folder), "download");
    // Exactly the size plus the reserve is enough; one byte less is refused.
    if (free < f.size + backup::kDiskReserve)
      return Fail("download: not enough free disk space: " + std::to_string(f.size + backup::kDiskReserve) +
                  " bytes needed with the reserve, " + std::to_string(free) + " free");
    TRY(download(stop, f, target));
    // The signed manifest stays beside the file, so that the installer can
    // check the file against a signed entry and not only against ready.json.
    TRY(fsx::WriteFileAtomic(folder + "/manifest.json", manifest, kPrivateFile));
    TRY(fsx::WriteFileAtomic(folder + "/manifest.json.sig", signature, kPrivateFile));
    // Last, because ready.json is what makes the version count as staged, and it must not name
    // files that are incomplete.
    return WriteReady(data_dir_, Ready{m.version, rel, f.sha256});
  };
  if (auto done = staged(); !done) {
    removeFolder(folder);
    return done;
  }

  // Only the version just staged keeps a folder.
  for (const auto& e : fs::directory_iterator(PathOf(updates), ec)) {
    // Failures are ignored: the new version is already recorded, and the next staging tries the
    // leftover folders again. Plain files such as ready.json stay.
    std::error_code ignored;
    if (e.is_directory(ignored) && PathText(e.path().filename()) != m.version)
      fs::remove_all(e.path(), ignored);
  }
  return {};
}

Result<std::string> Checker::get(std::stop_token stop, const std::string& url, std::size_t limit,
                                 std::chrono::seconds timeout) const {
  std::string out;
  TRY(Get({.url = url,
           .deadline = std::chrono::steady_clock::now() + timeout,
           .stop = stop,
           .ca_file = options_.ca_file,
           .body = [&](std::string_view piece) -> Result<bool> {
             // Keeps at most one byte past the limit. With a limit of 4096 and 4000 bytes held, a
             // piece of 200 is cut to 97; that makes 4097, and the false below ends the transfer.
             out.append(piece.substr(0, limit + 1 - out.size()));
             return out.size() <= limit;
           }}));
  if (out.size() > limit) return Fail("response is too large");
  return out;
}

// Writes and hashes each piece as it arrives, into a .part file that takes the final name only
// once size and checksum hold. After a failure the .part file is left for stage, which removes the
// whole folder.
Result<void> Checker::download(std::stop_token stop, const File& f, const std::string& target) const {
  const std::string part = target + ".part";
  fsx::OutFile out = TRY_WRAP(fsx::OutFile::Create(part, 0600, false), "download");
  sha256::Hasher hash;
  // One byte past the size tells a longer body from an exact one.
  const auto limit = static_cast<std::uint64_t>(f.size) + 1;
  std::uint64_t copied = 0;
  Result<void> copy = Get({.url = f.url,
                           .deadline = std::chrono::steady_clock::now() + kDownloadTimeout,
                           .stop = stop,
                           .ca_file = options_.ca_file,
                           .body = [&](std::string_view piece) -> Result<bool> {
                             piece = piece.substr(0, static_cast<std::size_t>(limit - copied));
                             TRY(out.Write(piece));
                             hash.Update(piece);
                             copied += piece.size();
                             return copied < limit;
                           }});
  if (copy) copy = out.Sync();
  // Closed after a failed copy too; the first error is the one reported.
  Result<void> closed = out.Close();
  if (copy && !closed) copy = std::move(closed);
  if (!copy) return Fail(Wrap(copy.error(), "download"));
  if (copied != static_cast<std::uint64_t>(f.size))
    return Fail("download is " + std::to_string(copied) + " bytes (or more), expected " +
                std::to_string(f.size));
  if (sha256::Hex(hash.Final()) != f.sha256) return Fail("download does not match its checksum");
  std::error_code ec;
  // Becomes executable only after its contents have matched; until then the mode is 0600.
  fs::permissions(PathOf(part), fs::perms(0700), fs::perm_options::replace, ec);
  if (ec) return Fail("download: " + part + ": " + ec.message());
  fs::rename(PathOf(part), PathOf(target), ec);
  if (ec) return Fail("download: rename " + part + ": " + ec.message());
  return {};
}

Result<std::function<void()>> Checker::Install() const {
  const std::string ready = readyVersion();
  if (ready.empty()) return Fail(ErrNotReady());
  if (!install_) return Fail(ErrNoLauncher());
  if (swapUnverified()) return Fail(ErrUnverified());
  // The file may have been changed since it was verified: offer it no more,
  // and let the next check fetch it again.
  if (auto intact = verifyStaged(); !intact) {
    logging::Warn("staged update is damaged; removed", {{"version", ready}, {"err", intact.error()}});
    if (auto removed = RemoveStaged(data_dir_); !removed)
      logging::Warn("staged update not removed", {{"err", removed.error()}});
    return Fail(ErrNotReady());
  }
  return install_;
}

Result<void> Checker::verifyStaged() const {
  const std::optional<Ready> r = TRY(ReadReady(data_dir_));
  if (!r) return Fail("ready.json is gone");
  TRY(VerifyStaged(data_dir_, *r, pub_, options_.platform ? options_.platform() : std::string()));
  return {};
}

std::function<void()> Checker::Start(std::chrono::milliseconds interval) {
  auto poller = std::make_shared<Poller>();
  poller->task = std::jthread([this, interval](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    // False once the task is to end.
    auto pause = [&](std::chrono::milliseconds d) {
      std::unique_lock lock(mu);
      cv.wait_for(lock, stop, d, [] { return false; });
      return !stop.stop_requested();
    };
    if (!pause(options_.first_check)) return;
    for (;;) {
      const Checked c = Check(stop);
      if (stop.stop_requested()) return;
      // With an interval of six hours a failed check is repeated after 15 minutes; with one of a
      // minute, after that minute.
      if (!pause(c.result ? interval : std::min<std::chrono::milliseconds>(kRetryAfterFailure, interval)))
        return;
    }
  });
  {
    std::lock_guard lock(mu_);
    poller_ = poller;
  }
  return [poller] { poller->Stop(); };
}

}  // namespace tavro::update
