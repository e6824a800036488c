// Opening the shop screen in a browser, and a folder in the file manager.
// Both start a program and return without waiting for it; only a failure to
// start is reported, not whether anything was shown.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace tavro::platform {

// Opens `url`, in a Chromium-family browser's app window where the system
// has one installed, else with the system's handler.
Result<void> OpenApp(const std::string& url);

// Opens `folder` with the system's handler.
Result<void> OpenFolder(const std::string& folder);

// True when information about `path` can be read.
using ExistsFn = std::function<bool(const std::string& path)>;
bool FileExists(const std::string& path);

// The command OpenApp starts on `os`: on Windows the first installed of
// Edge (32-bit, then 64-bit program folder) and Chrome with "--app=<url>",
// else rundll32's URL handler; on macOS Chrome, then Edge, through
// "open -na <app> --args --app=<url>", else "open <url>"; elsewhere
// "xdg-open <url>".
Command OpenAppCmd(std::string_view os, const std::string& url, const ExistsFn& exists, const EnvLookup& env);

// The command OpenFolder starts on `os`.
Command OpenFolderCmd(std::string_view os, const std::string& folder);

}  // namespace tavro::platform
