// The desktop launcher: what `tavro` with no sub-command runs. One per data
// folder (launcher.lock); it finds this shop's server already running on
// this computer or keeps a server child of its own alive (supervisor.hpp),
// shows it in the tray (tray.hpp), opens the shop screen in the browser,
// and installs, checks and if need be rolls back updates (entry.hpp: the
// entry and its start-up, startup.cpp; the main loop, loop.cpp). Every
// child it starts is tied to the launcher's life
// (platform::ChildOptions::tied), so no server outlives its launcher.
#pragma once

#include <functional>
#include <span>
#include <stop_token>
#include <string>

#include "base/error.hpp"

namespace tavro::launcher {

inline constexpr Sentinel ErrNotAnswering{"this shop's Tavro is not answering"};
inline constexpr Sentinel ErrAnotherLauncher{"another launcher is using this data folder"};

// The shop's own name for the browser: every name under .localhost is the
// loopback address, and the server's Host check accepts them all. A name
// of the shop's own keeps its screen's storage apart from whatever else
// runs on localhost.
inline constexpr const char* kShopHost = "tavro.localhost";

// "http://tavro.localhost:<port>".
std::string ShopURL(int port);

// The port of this shop's running server: the saved port of config.json,
// then the fallback ports, each asked for 2 s whether this shop answers
// there (control::FindShop). Without config.json in the folder: "no Tavro
// set up in <folder>: ..." (the file is not created); a configuration that
// cannot be read gives its own error; nothing answering: ErrNotAnswering.
Result<int> findRunning(std::stop_token stop, const std::string& data_dir);

// The same over other fallback ports, so tests need not take the real ones.
Result<int> findRunningOn(std::stop_token stop, const std::string& data_dir, std::span<const int> fallbacks);

// Opens an address (the browser).
using OpenFn = std::function<Result<void>(const std::string& address)>;

// Finds this shop's running server and opens its shop address with `open`;
// the first failure.
Result<void> OpenRunning(const std::string& data_dir, const OpenFn& open);

}  // namespace tavro::launcher
