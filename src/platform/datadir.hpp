// Where a shop's data lives by default. The folder is not created here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/env.hpp"

namespace tavro::platform {

// The data folder for the running system: on Linux the user's configuration
// folder joined with "tavro".
Result<std::string> DefaultDataDir();

// The rule for every system: "windows": $ProgramData (or "C:\ProgramData"
// when empty) joined with "Tavro", never failing; "darwin": the user's
// configuration folder joined with "Tavro"; any other: that folder joined
// with "tavro". The configuration-folder look-up's error is returned.
using ConfigDirLookup = std::function<Result<std::string>()>;
Result<std::string> DataDirFor(std::string_view os, const EnvLookup& env,
                               const ConfigDirLookup& user_config_dir);

// The user's configuration folder: on Linux $XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config; on macOS $HOME/Library/Application
// Support; on Windows %AppData%.
Result<std::string> UserConfigDir(std::string_view os, const EnvLookup& env);

// $HOME (%USERPROFILE% on Windows); an error when unset.
Result<std::string> UserHomeDir(std::string_view os, const EnvLookup& env);

// `dir` and `name` joined with the system's separator.
std::string JoinPath(std::string_view os, std::string_view dir, std::string_view name);

}  // namespace tavro::platform
