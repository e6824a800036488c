// Start at login. Only macOS has it: a login-agent file that starts the
// launcher with "--background" when the user logs in. Elsewhere nothing is
// done.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/env.hpp"

namespace tavro::platform {

// Makes sure the login agent for `program` is in place (on this system).
Result<void> EnsureAutostart(const std::string& program);

// The rule for every system: on "darwin", when `program` stands in an
// application bundle, writes ~/Library/LaunchAgents/com.tavro.launcher.plist
// (mode 0644, atomically) unless it already holds exactly these bytes.
Result<void> EnsureAutostartFor(std::string_view os, const std::string& program, const EnvLookup& env);

// The login-agent file's bytes for the bundle at `bundle_path`.
std::string AutostartPlist(const std::string& bundle_path);

// The application bundle ".../Name.app" of an executable at
// ".../Name.app/Contents/MacOS/<exe>"; nothing for any other place.
std::optional<std::string> AppBundle(const std::string& executable);

// `s` escaped for XML text.
std::string XMLEscape(std::string_view s);

}  // namespace tavro::platform
