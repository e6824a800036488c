#include <sodium.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "cmd/cmd.hpp"
#include "cmd/commands.hpp"
#include "instance/lock.hpp"
#include "launcher/entry.hpp"
#include "logging/logging.hpp"
#include "platform/platform.hpp"
#include "tray/tray.hpp"

namespace tavro::cmd {
namespace {

constexpr const char* kUsage =
    "usage: tavro [--data-dir DIR] [--background] | serve [--data-dir DIR] [--host ADDR] [--port N] | quit "
    "[--data-dir DIR]";

Result<void> run(const std::vector<std::string>& args) {
  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (!args.empty() && args[0] == "quit") return quitMain(rest, platform::kStdout);
  if (!args.empty() && args[0] == "serve") {
    platform::SignalWatch signals;  // interrupt and termination end the server
    return serveMain(signals.Token(), rest, platform::kStdout);
  }
  return Fail(kUsage);
}

// The system's tray, or where there is none (no display) the one without a
// display, whose tooltips go to the log.
Result<void> RunSystemTray(std::function<void(launcher::TrayUI&)> ready) {
  auto sys = tray::MakeSystemTray();
  launcher::HeadlessTray headless;
  if (!sys) logging::Warn("launcher: no tray here; running without one", {{"err", sys.error()}});
  launcher::TrayFacility& facility = sys ? **sys : headless;
  return launcher::RunTray(facility, std::move(ready));
}

}  // namespace

int exitCodeFor(const Result<void>& result, std::FILE* err) {
  if (result) return 0;
  const Error& e = result.error();
  if (e.Is(instance::ErrAlreadyRunning)) {
    std::fputs("Tavro is already running.\n", err);
    return 3;
  }
  if (e.Is(app::ErrQuitRequested)) return 5;
  if (e.Is(app::ErrInstallRequested)) return 6;
  if (app::IsFatal(e)) {
    std::fprintf(err, "TAVRO_FATAL %s\n", app::FatalMessage(e).c_str());
    return 4;
  }
  std::fprintf(err, "tavro: %s\n", e.Text().c_str());
  return 1;
}

int Main(int argc, char** argv) {
  platform::AttachParentConsole();
  platform::IgnoreSigpipe();
  // Before any thread: libsodium chooses its code for this processor here
  // (without it the export's encryption runs the portable code, a third as
  // fast) and opens its random source.
  if (sodium_init() < 0) {
    std::fputs("tavro: the random source is unavailable\n", stderr);
    return 1;
  }
  const std::vector<std::string> args = platform::Arguments(argc, argv);
  if (args.empty() || (!args[0].empty() && args[0][0] == '-'))
    return launcher::Main(args, launcher::UI{.run = RunSystemTray});
  return exitCodeFor(run(args), stderr);
}

}  // namespace tavro::cmd
