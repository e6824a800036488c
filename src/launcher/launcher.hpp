// The desktop launcher's side of the server: finding this shop's server
// already running on this computer, and keeping a server child of its own
// alive (supervisor.hpp). Every child it starts is tied to the launcher's
// life (platform::ChildOptions::tied), so no server outlives its launcher.
#pragma once

#include <span>
#include <stop_token>
#include <string>

#include "base/error.hpp"

namespace tavro::launcher {

inline constexpr Sentinel ErrNotAnswering{"this shop's Tavro is not answering"};

// The port of this shop's running server: the saved port of config.json,
// then the fallback ports, each asked for 2 s whether this shop answers
// there (control::FindShop). Without config.json in the folder: "no Tavro
// set up in <folder>: ..." (the file is not created); a configuration that
// cannot be read gives its own error; nothing answering: ErrNotAnswering.
Result<int> findRunning(std::stop_token stop, const std::string& data_dir);

// The same over other fallback ports, so tests need not take the real ones.
Result<int> findRunningOn(std::stop_token stop, const std::string& data_dir, std::span<const int> fallbacks);

}  // namespace tavro::launcher
