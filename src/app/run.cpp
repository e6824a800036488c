#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app.hpp"
#include "app/database.hpp"
#include "app/events.hpp"
#include "app/notices.hpp"
#include "app/prune.hpp"
#include "app/services.hpp"
#include "backup/backup.hpp"
#include "backup/cloud.hpp"
#include "backup/keys.hpp"
#include "config/config.hpp"
#include "fsx/fsx.hpp"
#include "httpx/server.hpp"
#include "id/id.hpp"
#include "instance/lock.hpp"
#include "logging/logging.hpp"
#include "netx/netx.hpp"
#include "server/server.hpp"
#include "update/start.hpp"
#include "version/version.hpp"

namespace tavro::app {
namespace {

constexpr auto kGrace = std::chrono::seconds(5);
constexpr auto kShutdownSnapshotLimit = std::chrono::seconds(30);
constexpr auto kSnapshotInterval = std::chrono::minutes(15);
constexpr auto kUploadInterval = std::chrono::minutes(15);
constexpr auto kPruneInterval = std::chrono::hours(24);

// Temporary files that a crash in the middle of an atomic write leaves behind.
const std::vector<std::string> kAtomicFiles = {
    "config.json",       "cloud.json",           "backup.key",
    "notices.json",      "cloud-state.json",     "tavro.db.recovery.json",
    "control.token",     "migration-state.json", "update-status.json",
    "update-state.json", "update-noticed.json",  "update-attempts.json",
};

// The transport's limits. The end-to-end tests lower the limit of a body
// held in memory (TAVRO_TEST_BODY_LIMIT, in bytes) so that an upload past
// it stays small; it can only be lowered.
httpx::ServerOptions serverOptions() {
  httpx::ServerOptions o;
  if (const char* v = std::getenv("TAVRO_TEST_BODY_LIMIT")) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    if (end != v && *end == '\0' && n > 0 && n < o.max_body_bytes) o.max_body_bytes = n;
  }
  return o;
}

// Runs its function when it goes, so every exit of the pass closes what it
// opened, in reverse order.
class Defer {
 public:
  Defer() = default;
  explicit Defer(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~Defer() {
    if (fn_) fn_();
  }
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;
  Defer& operator=(std::function<void()> fn) {
    fn_ = std::move(fn);
    return *this;
  }

 private:
  std::function<void()> fn_;
};

// The shutdown snapshot has a deadline of its own: the signal that ended the
// pass has already fired, so it cannot be the snapshot's limit.
// True when it ended with the newest snapshot equal to the database.
bool SnapshotOnShutdown(const std::string& data_dir, backup::Service& backups) {
  if (backup::RestorePending(data_dir)) {
    logging::Info("shutdown snapshot skipped: a restore is pending");
    return false;
  }
  std::stop_source deadline;
  std::jthread timer([&deadline](std::stop_token st) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, st, kShutdownSnapshotLimit, [] { return false; })) deadline.request_stop();
  });
  auto made = backups.TakeSnapshot(deadline.get_token());
  timer.request_stop();
  if (!made) logging::Warn("shutdown snapshot failed", {{"err", made.error()}});
  return made.has_value();
}

// One pass, step by step. What a step opens is a member, so members go in
// the reverse order of the steps that made them, whichever step ended the
// pass.
class Pass {
 public:
  Pass(std::stop_token stop, const Options& opts)
      : stop_(std::move(stop)), opts_(opts), dir_(opts.data_dir) {}

  // The data folder and its lock, the log, leftovers of a crash, a restore
  // waiting to be applied, and the configuration.
  Result<void> PrepareDataDir() {
    TRY_WRAP(MakeDataDir(dir_), "create data folder");
    if (!opts_.lock) own_lock_.emplace(TRY(instance::Acquire(dir_)));
    release_lock_ = [this] {
      // The lock's file is closed whatever the unlock says, and the lock goes with it.
      if (own_lock_) (void)own_lock_->Release();
    };

    log_file_ = logging::SetupFile(dir_, "tavro.log", 2);
    // At shutdown there is nowhere left to report a log that does not close.
    close_log_ = [this] { (void)log_file_->Close(); };

    if (auto r = fsx::RemoveStaleTemps(dir_, kAtomicFiles); !r)
      logging::Warn("stale temp files not removed", {{"err", r.error()}});

    applied_ = TRY(backup::ApplyPending(dir_, clock_));
    TRY(backup::ResumeRecovery(dir_, clock_));

    cfg_ = TRY(config::Load(dir_));
    if (!opts_.host.empty() && !cfg_.lan_mode && !IsLoopback(opts_.host))
      return Fail(Error::WithCauses("refusing to listen on " + opts_.host + ": " + ErrLANModeOff.text,
                                    {ErrLANModeOff}));
    return {};
  }

  // Opens, checks and migrates the database, finishing a restore on the way,
  // and gives the backups their key.
  Result<void> OpenDatabase() {
    // A restore counts as done only once its database has been opened,
    // checked and migrated; one that fails is undone and the pass goes on
    // with the database the shop had before.
    if (applied_) {
      auto restored = OpenRestored(stop_, dir_, clock_);
      if (restored) {
        pool_ = std::move(*restored);
      } else if (stop_.stop_requested()) {
        return Fail(restored.error());  // stopped, not failed: the next start tries again
      } else {
        TRY(backup::RevertRestore(dir_, clock_, restored.error()));
        applied_.reset();
      }
    }
    const bool migrated = pool_ != nullptr;
    if (!pool_) pool_ = TRY(OpenVerified(dir_));
    backups_.emplace(*pool_, dir_, clock_);
    if (!migrated)
      if (auto m = MigrateWithSnapshot(stop_, *pool_, *backups_); !m)
        return Fail(ExplainSchemaNewer(dir_, m.error()));
    if (applied_) {
      TRY(AfterRestore(stop_, *pool_, *backups_, *applied_));
      backup::AddRestoredNotice(dir_, *applied_, clock_);
      if (auto done = backup::FinishRestore(dir_); !done)
        logging::Error("restore applied but not marked finished", {{"err", done.error()}});
    }

    // Without a usable key local snapshots go on; only the encrypted
    // exports stop.
    if (auto key = backup::LoadOrCreateKey(dir_); key) {
      backups_->SetKey(std::move(*key));
    } else {
      logging::Error("backup key unusable; encrypted backups are off", {{"err", key.error()}});
      NoteBackupKeyDamaged(dir_);
    }
    return {};
  }

  // The pruner, the cloud uploader, the snapshot task and the update
  // checker, stopped in reverse order when the pass ends: the snapshot task
  // before the uploader it triggers.
  void StartBackgroundTasks() {
    // Cloud copies go to the backup key's recipient; without a key the
    // uploader records that instead of uploading.
    std::optional<age::Recipient> recipient;
    if (backups_->Key()) recipient = backups_->Key()->ToRecipient();
    uploader_.emplace(dir_, cfg_.instance_id, *backups_, recipient, clock_);

    stop_disk_notices_ = StartDiskFullNotices(dir_);
    stop_pruner_ = StartPruner(stop_, *pool_, clock_, kPruneInterval);
    stop_uploader_ = uploader_->Start(kUploadInterval);
    stop_snapshots_ = backup::Start(*backups_, kSnapshotInterval,
                                    [this](const backup::Snapshot&) { uploader_->Trigger(); });
    stop_snapshot_task_ = stop_snapshots_;

    // Only a server that the launcher supervises may stop for an install.
    update::StartOptions updates;
    updates.current = version::Version();
    if (opts_.launcher_install) updates.install = [this] { events_.Post(Event::Install); };
    updates_ = update::StartUpdates(dir_, std::move(updates));
  }

  // Binds the address and port, and keeps the port or tells the owner it
  // moved.
  Result<void> Listen() {
    const std::string bind = !opts_.host.empty() ? opts_.host : (cfg_.lan_mode ? "0.0.0.0" : "127.0.0.1");
    const std::vector<int> ports = opts_.ports ? *opts_.ports : cfg_.Ports();
    listener_ = TRY(netx::Listen(bind, ports, serverOptions()));
    const int port = listener_->port;
    std::string keep;  // the port notice that still applies, if any
    if (!opts_.ports && port != cfg_.port) {
      if (cfg_.lan_mode) {
        // Devices were told the saved address; keep it for the next start
        // and tell the owner where to point them today.
        keep = NoteLANPortChanged(dir_, cfg_.port, port);
      } else {
        config::Config saved = cfg_;
        saved.port = port;
        TRY(config::Save(dir_, saved));
      }
    }
    // Every start, --port included, drops the port notices of earlier starts.
    ClearStaleLANPortNotices(dir_, keep);
    return {};
  }

  // One instance of each service for the whole pass, and the route tree
  // over them.
  void BuildServices() {
    auto post = [this](Event e) { return [this, e] { events_.Post(e); }; };
    services_.emplace(Wiring{
        .data_dir = dir_,
        .pool = *pool_,
        .clock = clock_,
        .config = cfg_,
        .port = listener_->port,
        .backups = *backups_,
        .cloud = *uploader_,
        .control_token = opts_.control_token,
        .updates = *updates_,
        .restart = post(Event::Restart),
        .quit = post(Event::Quit),
    });
    server::Deps deps;
    deps.instance_id = cfg_.instance_id;
    deps.boot = boot_;
    deps.lan_mode = cfg_.lan_mode;
    deps.gates = services_->Gates();
    deps.areas = services_->Areas();
    deps.control = [s = &*services_](api::Router& r) { s->ControlRoutes(r); };
    deps.ui = opts_.ui;
    site_ = server::NewRouter(deps);
  }

  // Serves until the first reason to stop, then stops: a graceful shutdown
  // and the shutdown snapshot, unless serving itself ended.
  Result<void> ServeUntilStopped() {
    httpx::Server& server = *listener_->server;
    logging::Info("tavro listening",
                  {{"url", "http://localhost:" + std::to_string(listener_->port)}, {"data_dir", dir_}});
    std::stop_callback on_signal(stop_, [this] { events_.Post(Event::Signal); });
    std::jthread serving([&] { events_.PostServeEnded(server.Serve(site_.handler, site_.streamed)); });
    if (opts_.ready) opts_.ready(listener_->port, boot_);

    const Event why = events_.Wait();
    // A request waiting on an update check would hold up the shutdown.
    updates_->Close();
    if (why == Event::ServeEnded) {
      // No graceful shutdown and no snapshot, but connections still being
      // served must end before the router and the services they use go.
      server.Close();
      return events_.ServeResult();
    }

    Result<void> down = server.Shutdown(kGrace);
    serving.join();
    // A request to stop becomes the pass's result; a signal returns the
    // graceful shutdown's own.
    const Sentinel* reason = nullptr;
    const char* what = "";
    switch (why) {
      case Event::Restart:
        reason = &ErrRestartRequested;
        what = "restart";
        break;
      case Event::Install:
        reason = &ErrInstallRequested;
        what = "install";
        break;
      case Event::Quit:
        reason = &ErrQuitRequested;
        what = "quit";
        break;
      default:
        break;
    }
    if (reason && !down)
      logging::Warn(std::string(what) + ": graceful shutdown timed out, server force-closed",
                    {{"err", down.error()}});
    stop_snapshots_();
    if (SnapshotOnShutdown(dir_, *backups_)) {
      // Once everything that writes has gone, the database is closed and
      // the snapshot it equals noted for the next start, which then need
      // not copy the database to find that out.
      close_database_ = [this] {
        const std::optional<backup::CleanClose> at = backups_->AtClose();
        backups_.reset();
        pool_.reset();
        if (!at) return;
        if (auto noted = backup::NoteCleanClose(dir_, *at); !noted)
          logging::Warn("clean close not noted", {{"err", noted.error()}});
      };
    }
    if (reason) return Fail(*reason);
    return down;
  }

 private:
  const SystemClock& clock_ = SystemClock::Get();
  std::stop_token stop_;
  const Options& opts_;
  const std::string& dir_;
  const std::string boot_ = id::New();

  std::optional<instance::Lock> own_lock_;
  Defer release_lock_;
  std::unique_ptr<logging::Closer> log_file_;
  Defer close_log_;
  std::optional<backup::Applied> applied_;
  config::Config cfg_;

  std::unique_ptr<db::Pool> pool_;
  std::optional<backup::Service> backups_;
  Defer close_database_;

  std::optional<backup::Uploader> uploader_;
  Defer stop_disk_notices_;
  Defer stop_pruner_;
  Defer stop_uploader_;
  std::function<void()> stop_snapshots_;
  Defer stop_snapshot_task_;

  std::optional<netx::Listener> listener_;
  Events events_;
  std::unique_ptr<update::Checker> updates_;
  std::optional<Services> services_;
  server::Site site_;
};

}  // namespace

Result<void> Run(std::stop_token stop, const Options& opts) {
  Pass pass(std::move(stop), opts);
  TRY(pass.PrepareDataDir());
  TRY(pass.OpenDatabase());
  pass.StartBackgroundTasks();
  TRY(pass.Listen());
  pass.BuildServices();
  return pass.ServeUntilStopped();
}

}  // namespace tavro::app
