/*
 * Works out folder paths from an operating system name and an environment look-up that are both
 * passed in, so one build can compute another system's answer. DefaultDataDir binds them to the
 * running system and hands DataDirFor a callback, which is called only when the system is not
 * Windows. An empty variable leads to a fallback or an error before any path is joined.
 */
#include "platform/datadir.hpp"

namespace tavro::platform {

std::string JoinPath(std::string_view os, std::string_view dir, std::string_view name) {
  const bool windows = os == "windows";
  const auto is_sep = [&](char c) { return c == '/' || (windows && c == '\\'); };
  // Trailing separators are dropped, but a lone one stays as the root: "/a//" and "x" give "/a/x",
  // "/" and "x" give "/x".
  std::string out(dir);
  while (out.size() > 1 && is_sep(out.back())) out.pop_back();
  // With no folder the name comes back alone, as a relative path rather than one under the root.
  if (out.empty()) return std::string(name);
  if (!is_sep(out.back())) out += windows ? '\\' : '/';
  out += name;
  return out;
}

Result<std::string> UserHomeDir(std::string_view os, const EnvLookup& env) {
  const bool windows = os == "windows";
  std::string home = env(windows ? "USERPROFILE" : "HOME");
  if (home.empty()) return Fail(windows ? "%USERPROFILE% is not defined" : "$HOME is not defined");
  return home;
}

Result<std::string> UserConfigDir(std::string_view os, const EnvLookup& env) {
  if (os == "windows") {
    std::string dir = env("AppData");
    if (dir.empty()) return Fail("%AppData% is not defined");
    return dir;
  }
  if (os == "darwin") {
    std::string home = env("HOME");
    if (home.empty()) return Fail("$HOME is not defined");
    // The inner join runs first: a home of "/h/" gives "/h/Library", then "/h/Library/Application
    // Support".
    return JoinPath(os, JoinPath(os, home, "Library"), "Application Support");
  }
  // A relative $XDG_CONFIG_HOME is invalid by its own definition and is
  // ignored, as if unset.
  std::string xdg = env("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = env("HOME");
  if (home.empty()) return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return JoinPath(os, home, ".config");
}

Result<std::string> DataDirFor(std::string_view os, const EnvLookup& env,
                               const ConfigDirLookup& user_config_dir) {
  if (os == "windows") {
    std::string base = env("ProgramData");
    if (base.empty()) base = "C:\\ProgramData";
    return JoinPath(os, base, "Tavro");
  }
  const std::string dir = TRY(user_config_dir());
  return JoinPath(os, dir, os == "darwin" ? "Tavro" : "tavro");
}

Result<std::string> DefaultDataDir() {
  return DataDirFor(kOS, Getenv, [] { return UserConfigDir(kOS, Getenv); });
}

}  // namespace tavro::platform
