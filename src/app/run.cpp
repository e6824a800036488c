#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "app/app.hpp"
#include "app/database.hpp"
#include "app/events.hpp"
#include "app/notices.hpp"
#include "app/prune.hpp"
#include "backup/backup.hpp"
#include "backup/cloud.hpp"
#include "backup/keys.hpp"
#include "base/path.hpp"
#include "cashup/service.hpp"
#include "catalogue/service.hpp"
#include "config/config.hpp"
#include "control/control.hpp"
#include "customers/allocate.hpp"
#include "customers/customers.hpp"
#include "customers/handler.hpp"
#include "db/migrate.hpp"
#include "expenses/expenses.hpp"
#include "fsx/fsx.hpp"
#include "httpx/server.hpp"
#include "id/id.hpp"
#include "instance/lock.hpp"
#include "inventory/inventory.hpp"
#include "logging/logging.hpp"
#include "netx/netx.hpp"
#include "printer/printer.hpp"
#include "purchases/purchases.hpp"
#include "reports/reports.hpp"
#include "sales/handler.hpp"
#include "sales/service.hpp"
#include "server/server.hpp"
#include "setup/setup.hpp"
#include "stock/stock.hpp"
#include "system/deps.hpp"
#include "system/info.hpp"
#include "users/service.hpp"
#include "version/version.hpp"

namespace tavro::app {
namespace {

namespace fs = std::filesystem;

constexpr auto kGrace = std::chrono::seconds(5);
constexpr auto kShutdownSnapshotLimit = std::chrono::seconds(30);
constexpr auto kSnapshotInterval = std::chrono::minutes(15);
constexpr auto kUploadInterval = std::chrono::minutes(15);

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

// Runs `fn` when the scope ends, so every exit of the pass closes what it
// opened, in reverse order.
class Defer {
 public:
  explicit Defer(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~Defer() {
    if (fn_) fn_();
  }
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;

 private:
  std::function<void()> fn_;
};

// The shutdown snapshot has a deadline of its own: the signal that ended the
// pass has already fired, so it cannot be the snapshot's limit.
void SnapshotOnShutdown(const std::string& data_dir, backup::Service& backups) {
  if (backup::RestorePending(data_dir)) {
    logging::Info("shutdown snapshot skipped: a restore is pending");
    return;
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
}

system::Info buildInfo(const std::string& dir, int port, const config::Config& cfg, db::Pool& pool) {
  system::Info info;
  info.version = version::Version();
  info.os = system::BuildOS();
  info.arch = system::BuildArch();
  info.compiler = system::BuildCompiler();
  info.data_dir = dir;
  info.port = port;
  info.lan_mode = cfg.lan_mode;
  info.instance_id = cfg.instance_id;
  std::error_code ec;
  const auto size = fs::file_size(PathOf(dir) / "tavro.db", ec);
  info.db_bytes = ec ? 0 : static_cast<std::int64_t>(size);
  if (auto v = db::MigrationVersion(pool); v) {
    info.migration_version = *v;
  } else {
    logging::Warn("diagnostics: migration version unavailable", {{"err", v.error()}});
    info.migration_version = -1;
  }
  return info;
}

}  // namespace

Result<void> Run(std::stop_token stop, const Options& opts) {
  const SystemClock& clock = SystemClock::Get();
  const std::string& dir = opts.data_dir;

  // Preparing.
  TRY_WRAP(MakeDataDir(dir), "create data folder");
  std::optional<instance::Lock> own_lock;
  if (!opts.lock) own_lock.emplace(TRY(instance::Acquire(dir)));
  Defer release_lock([&] {
    if (own_lock) (void)own_lock->Release();
  });

  const std::string boot = id::New();
  std::unique_ptr<logging::Closer> log_file = logging::SetupFile(dir, "tavro.log", 2);
  Defer close_log([&] { (void)log_file->Close(); });

  if (auto r = fsx::RemoveStaleTemps(dir, kAtomicFiles); !r)
    logging::Warn("stale temp files not removed", {{"err", r.error()}});

  std::optional<backup::Applied> applied = TRY(backup::ApplyPending(dir, clock));
  TRY(backup::ResumeRecovery(dir, clock));

  config::Config cfg = TRY(config::Load(dir));
  if (!opts.host.empty() && !cfg.lan_mode && !isLoopback(opts.host))
    return Fail(
        Error::WithCauses("refusing to listen on " + opts.host + ": " + ErrLANModeOff.text, {ErrLANModeOff}));

  // A restore counts as done only once its database has been opened,
  // checked and migrated; one that fails is undone and the pass goes on
  // with the database the shop had before.
  std::unique_ptr<db::Pool> pool;
  if (applied) {
    auto restored = openRestored(stop, dir, clock);
    if (restored) {
      pool = std::move(*restored);
    } else if (stop.stop_requested()) {
      return Fail(restored.error());  // stopped, not failed: the next start tries again
    } else {
      TRY(backup::RevertRestore(dir, clock, restored.error()));
      applied.reset();
    }
  }
  const bool migrated = pool != nullptr;
  if (!pool) pool = TRY(openVerified(dir));
  backup::Service backups(*pool, dir, clock);
  if (!migrated)
    if (auto m = migrateWithSnapshot(stop, *pool, backups); !m)
      return Fail(explainSchemaNewer(dir, m.error()));
  if (applied) {
    TRY(afterRestore(stop, *pool, backups, *applied));
    backup::AddRestoredNotice(dir, *applied, clock);
    if (auto done = backup::FinishRestore(dir); !done)
      logging::Error("restore applied but not marked finished", {{"err", done.error()}});
  }

  // Without a usable key local snapshots go on; only the encrypted exports
  // stop.
  if (auto key = backup::LoadOrCreateKey(dir); key) {
    backups.SetKey(std::move(*key));
  } else {
    logging::Error("backup key unusable; encrypted backups are off", {{"err", key.error()}});
    noteBackupKeyDamaged(dir);
  }

  // Cloud copies go to the backup key's recipient; without a key the
  // uploader records that instead of uploading.
  std::optional<age::Recipient> recipient;
  if (backups.Key()) recipient = backups.Key()->ToRecipient();
  backup::Uploader uploader(dir, cfg.instance_id, backups, recipient, clock);

  // Background tasks, stopped in reverse order when the pass ends: the
  // snapshot task before the uploader it triggers.
  Defer stop_pruner(StartPruner(stop, *pool, clock, std::chrono::hours(24)));
  Defer stop_uploader(uploader.Start(kUploadInterval));
  const std::function<void()> stop_snapshots =
      backup::Start(backups, kSnapshotInterval, [&uploader](const backup::Snapshot&) { uploader.Trigger(); });
  Defer stop_snapshot_task(stop_snapshots);

  // Listening.
  const std::string bind = !opts.host.empty() ? opts.host : (cfg.lan_mode ? "0.0.0.0" : "127.0.0.1");
  const std::vector<int> ports = opts.ports ? *opts.ports : cfg.Ports();
  netx::Listener listener = TRY(netx::Listen(bind, ports, serverOptions()));
  const int port = listener.port;
  std::string keep;  // the port notice that still applies, if any
  if (!opts.ports && port != cfg.port) {
    if (cfg.lan_mode) {
      // Devices were told the saved address; keep it for the next start and
      // tell the owner where to point them today.
      keep = noteLANPortChanged(dir, cfg.port, port);
    } else {
      config::Config saved = cfg;
      saved.port = port;
      TRY(config::Save(dir, saved));
    }
  }
  // Every start, --port included, drops the port notices of earlier starts.
  clearStaleLANPortNotices(dir, keep);

  // Building: one instance of each service for the whole pass.
  users::Service users(*pool, clock);
  setup::Service setup(*pool, users, clock);
  catalogue::Service catalogue{*pool, clock};
  stock::Service stock{*pool, clock};
  inventory::Service inventory{*pool, catalogue, stock};
  customers::Service customers{*pool, clock};
  purchases::Service purchases{*pool, clock, stock};
  expenses::Service expenses{*pool, clock};
  printer::Service printer{*pool, clock};
  cashup::Service cashup{*pool, clock};
  // Ringing up reads a customer's credit and settles free money, and a void
  // releases the sale's credit, through the customer accounts.
  struct SaleCustomers final : sales::CustomerAccounts {
    const customers::Service& from;
    explicit SaleCustomers(const customers::Service& c) : from(c) {}
    Result<sales::CreditInfo> CreditCheckTx(db::Conn& tx, std::string_view id) const override {
      auto info = TRY(from.CreditCheckTx(tx, id));
      return sales::CreditInfo{std::move(info.name), info.active, info.limit_pesewas, info.balance_pesewas};
    }
    Result<void> ApplyUnallocatedTx(db::Conn& tx, std::string_view actor_id, std::string_view customer_id,
                                    Instant now) const override {
      return customers::ApplyUnallocatedTx(tx, actor_id, customer_id, now);
    }
    Result<sales::Release> ReleaseSaleTx(db::Conn& tx, std::string_view actor_id, std::string_view sale_id,
                                         Instant now) const override {
      const auto r = TRY(customers::ReleaseSaleTx(tx, actor_id, sale_id, now));
      return sales::Release{r.reactivated, r.balance_pesewas};
    }
  } sale_customers(customers);
  sales::Service sales{*pool, clock, stock, &sale_customers};
  // Sale receipts and collection slips go to the one receipt printer.
  struct ReceiptPrinter final : sales::Printer, customers::Printer {
    printer::Service& to;
    explicit ReceiptPrinter(printer::Service& p) : to(p) {}
    Result<void> Print(std::stop_token stop, std::string_view text) override { return to.Print(stop, text); }
  } receipt_printer(printer);
  reports::Service reports{*pool, clock, stock, customers, &purchases};

  Events events;
  auto post = [&events](Event e) { return [&events, e] { events.Post(e); }; };
  std::function<void()> restart_hook = post(Event::Restart);
  std::function<void()> quit_hook = post(Event::Quit);

  // Without a token the control channel answers nothing, so the pass goes on.
  Result<std::string> token = control::ReadToken(dir);
  if (!token && control::IsNotExist(token.error())) token = control::NewToken(dir);
  if (!token)
    logging::Warn("control: no token, so the tray and `tavro quit` cannot reach this server",
                  {{"err", token.error()}});

  control::Deps control_deps;
  control_deps.status = [&]() -> Result<control::Status> {
    control::Status st;
    st.version = version::Version();
    st.port = port;
    st.lan_mode = cfg.lan_mode;
    if (cfg.lan_mode) st.lan_urls = lanURLs(port);
    st.configured = TRY(setup.Status()).configured;
    return st;
  };
  control_deps.backup = [&]() -> Result<std::pair<std::string, bool>> {
    auto made = TRY(backups.TakeSnapshot(std::stop_token{}));
    return std::pair{made.snapshot.name, made.created};
  };
  control_deps.quit = quit_hook;
  control::Handler control_handler(token.value_or(""), control_deps);

  server::Deps deps;
  deps.instance_id = cfg.instance_id;
  deps.boot = boot;
  deps.lan_mode = cfg.lan_mode;
  deps.users = &users;
  deps.setup = &setup;
  deps.catalogue = &catalogue;
  deps.stock = &stock;
  deps.inventory = &inventory;
  deps.sales = &sales;
  deps.sale_printer = &receipt_printer;
  deps.customers = &customers;
  deps.purchases = &purchases;
  deps.expenses = &expenses;
  deps.customer_printer = &receipt_printer;
  deps.printer = &printer;
  deps.cashup = &cashup;
  deps.reports = &reports;
  deps.backup = &backups;
  deps.cloud = &uploader;
  deps.system = system::Deps{
      .data_dir = dir,
      .info = [&]() -> Result<system::Info> { return buildInfo(dir, port, cfg, *pool); },
      .restart = restart_hook,
      .config = std::make_shared<system::DirConfigStore>(dir),
      .db = pool.get(),
      .configured = [&]() -> Result<bool> { return TRY(setup.Status()).configured; },
  };
  deps.control = [&control_handler](api::Router& r) {
    r.Route("/api/control", [&](api::Router& c) { control_handler.Routes(c); });
  };
  deps.ui = opts.ui;
  httpx::Server& server = *listener.server;
  const server::Site site = server::NewRouter(deps);

  // Serving.
  logging::Info("tavro listening", {{"url", "http://localhost:" + std::to_string(port)}, {"data_dir", dir}});
  std::stop_callback on_signal(stop, [&events] { events.Post(Event::Signal); });
  std::jthread serving([&] { events.PostServeEnded(server.Serve(site.handler, site.streamed)); });
  if (opts.ready) opts.ready(port, boot);

  const Event why = events.Wait();
  if (why == Event::ServeEnded) {
    // No graceful shutdown and no snapshot, but connections still being
    // served must end before the router and the services they use go.
    server.Close();
    return events.ServeResult();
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
  stop_snapshots();
  SnapshotOnShutdown(dir, backups);
  if (reason) return Fail(*reason);
  return down;
}

}  // namespace tavro::app
