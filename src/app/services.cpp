/*
 * Builds the application's services over one Wiring and hands the router its gates and control
 * routes. The helpers turn the wiring into callbacks for the system and control parts, which read
 * their state when called and not at start-up. Those callbacks keep references to the wiring and
 * the setup service, so both must stay in place for as long as a callback can run.
 */
#include "app/services.hpp"

#include <filesystem>
#include <memory>
#include <utility>

#include "app/notices.hpp"
#include "base/path.hpp"
#include "db/migrate.hpp"
#include "logging/logging.hpp"
#include "system/info.hpp"
#include "update/state.hpp"
#include "version/version.hpp"

namespace tavro::app {
namespace {

namespace fs = std::filesystem;

system::Info BuildInfo(const Wiring& w) {
  system::Info info;
  info.version = version::Version();
  info.os = system::BuildOS();
  info.arch = system::BuildArch();
  info.compiler = system::BuildCompiler();
  info.data_dir = w.data_dir;
  info.port = w.port;
  info.lan_mode = w.config.lan_mode;
  info.instance_id = w.config.instance_id;
  std::error_code ec;
  // The error_code overload reports a missing or unreadable file without throwing. Its return
  // value on failure is a huge number, so `ec` decides and the size is then given as 0.
  const auto size = fs::file_size(PathOf(w.data_dir) / "tavro.db", ec);
  info.db_bytes = ec ? 0 : static_cast<std::int64_t>(size);
  if (auto v = db::MigrationVersion(w.pool); v) {
    info.migration_version = *v;
  } else {
    logging::Warn("diagnostics: migration version unavailable", {{"err", v.error()}});
    // Marks the version as unknown, so the rest of the diagnostics are still returned when the
    // lookup fails.
    info.migration_version = -1;
  }
  return info;
}

system::Deps SystemDeps(const Wiring& w, setup::Service& setup) {
  // `info` and `configured` are evaluated on each call, so a setup finished after start-up is seen
  // without rebuilding anything. A failing setup.Status() is passed on as the callback's own
  // error.
  return system::Deps{
      .data_dir = w.data_dir,
      .info = [&w]() -> Result<system::Info> { return BuildInfo(w); },
      .restart = w.restart,
      .config = std::make_shared<system::DirConfigStore>(w.data_dir),
      .db = &w.pool,
      .configured = [&setup]() -> Result<bool> { return TRY(setup.Status()).configured; },
  };
}

// Without a token the control channel answers nothing, so the pass goes on.
control::Handler ControlHandler(const Wiring& w, setup::Service& setup) {
  Result<std::string> token = control::StartupToken(w.data_dir, w.control_token);
  // The two warnings differ in who is cut off: a token that was supplied but not written still
  // works for whoever supplied it, while with none at all the tray is shut out too.
  if (!token && !w.control_token.empty())
    logging::Warn("control: token not written, so `tavro quit` cannot reach this server",
                  {{"err", token.error()}});
  else if (!token)
    logging::Warn("control: no token, so the tray and `tavro quit` cannot reach this server",
                  {{"err", token.error()}});

  control::Deps deps;
  deps.status = [&w, &setup]() -> Result<control::Status> {
    control::Status st;
    st.version = version::Version();
    st.port = w.port;
    st.lan_mode = w.config.lan_mode;
    // Looked up on each status call, so a changed network address shows without a restart; outside
    // LAN mode the list stays empty.
    if (w.config.lan_mode) st.lan_urls = LanURLs(w.port);
    st.configured = TRY(setup.Status()).configured;
    st.update_ready = update::ReadyVersion(w.data_dir, version::Version());
    return st;
  };
  deps.backup = [&w]() -> Result<std::pair<std::string, bool>> {
    // An empty stop token never fires, so ending the pass does not cancel this snapshot through
    // it. The pair gives the snapshot's name and its `created` flag.
    auto made = TRY(w.backups.TakeSnapshot(std::stop_token{}));
    return std::pair{made.snapshot.name, made.created};
  };
  deps.quit = w.quit;
  // When StartupToken failed, the handler falls back to the token from the wiring.
  return control::Handler(token.value_or(w.control_token), std::move(deps));
}

}  // namespace

// C++ builds members in the order of their declaration, not of this list, so the declarations must
// keep the dependencies first: stock before inventory, customers before sale_customers, and that
// before sales, which takes its address. Both `system` and `control` capture `setup`, so it has to
// exist before them.
Services::Services(const Wiring& w)
    : wiring(w),
      users(wiring.pool, wiring.clock),
      setup(wiring.pool, users, wiring.clock),
      catalogue{wiring.pool, wiring.clock},
      stock{wiring.pool, wiring.clock},
      inventory{wiring.pool, catalogue, stock},
      customers{wiring.pool, wiring.clock},
      purchases{wiring.pool, wiring.clock, stock},
      expenses{wiring.pool, wiring.clock},
      printer{wiring.pool, wiring.clock},
      cashup{wiring.pool, wiring.clock},
      sale_customers(customers),
      sales{wiring.pool, wiring.clock, stock, &sale_customers},
      receipt_printer(printer),
      reports{wiring.pool, wiring.clock, stock, customers, &purchases},
      system(SystemDeps(wiring, setup)),
      control(ControlHandler(wiring, setup)) {}

server::Gates Services::Gates() {
  // Both gates come from the instances built above, so they work on the same users and setup
  // objects as the other services.
  return {.signed_in = users.RequireAuth(), .not_set_up = setup.RequireNotSetUp()};
}

void Services::ControlRoutes(api::Router& r) const {
  r.Route("/api/control", [this](api::Router& c) { control.Routes(c); });
}

}  // namespace tavro::app
