// One pass of the server's life: prepare the data folder, open and migrate
// the database, start the background tasks, build the services and the
// router, listen, serve, and wait for a reason to stop. The `serve` command
// runs passes one after another while a pass asks for a restart.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "httpx/http.hpp"

namespace tavro::instance {
class Lock;
}

namespace tavro::app {

// Stop reasons.
inline constexpr Sentinel ErrRestartRequested{"restart requested"};
inline constexpr Sentinel ErrQuitRequested{"quit requested"};
inline constexpr Sentinel ErrInstallRequested{"update install requested"};
// Fatal: a non-loopback bind address while LAN mode is off.
inline constexpr Sentinel ErrLANModeOff{"LAN mode is off"};
// Only ever wrapped together with db::ErrSchemaNewer.
inline constexpr Sentinel ErrUpdateUndone{"an update was undone but its database is not put back yet"};

struct Options {
  std::string data_dir;
  std::string host;                       // empty: the default for the LAN mode
  std::optional<std::vector<int>> ports;  // only when --port was given
  httpx::Handler ui;                      // the web screen, for every path outside /api
  instance::Lock* lock = nullptr;         // held by the caller; null: Run takes it
  std::function<void(int port, const std::string& boot)> ready;
  bool launcher_install = false;
  std::string control_token;  // handed by the launcher; empty: control.token's
};

// Runs one pass. `stop` is the signal watch: once it is requested the pass
// shuts down and returns the graceful shutdown's result.
Result<void> Run(std::stop_token stop, const Options& opts);

// True for an error that ends the server with the fatal line and exit code 4.
bool IsFatal(const Error& err);
// The plain-language message of the fatal line (the error's own text when it
// is not one of the known fatal failures).
std::string FatalMessage(const Error& err);

// Creates the data folder (mode 0700) and its missing parents (0755), then
// takes the group's and others' permissions off the data folder and
// everything in it (fsx::MakeTreePrivate; a failure there is only logged).
// Fails with "mkdir <folder>: <reason>".
Result<void> MakeDataDir(const std::string& dir);

// "localhost", or an IP address in 127.0.0.0/8 or ::1.
bool IsLoopback(const std::string& host);

}  // namespace tavro::app
