// Windows programs run under Wine from this machine, for the tests of the
// Windows build: TAVRO_WINE_RUN names the script that runs one (its prefix
// from WINEPREFIX), TAVRO_BIN the tavro.exe under test.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "process.hpp"

namespace tavro::testing {

// Wine's first start in a prefix takes a while on a busy machine; every wait
// ends on its event, and this bound is reached only by a hung one.
inline constexpr auto kStartLimit = std::chrono::minutes(3);

inline Program Wine() {
  const char* run = std::getenv("TAVRO_WINE_RUN");
  if (!run || !*run) throw std::runtime_error("TAVRO_WINE_RUN is not set");
  return Program{run};
}

// The Windows name of a path of this machine: Wine's Z: drive is its root.
inline std::string WindowsPath(const std::filesystem::path& p) { return "Z:" + p.string(); }

// The Windows program `exe` with `args`, started under Wine.
inline std::unique_ptr<Process> StartExe(const std::string& exe, std::vector<std::string> args,
                                         const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), exe);
  return std::make_unique<Process>(Wine(), args, env);
}

// tavro.exe with `args`, started under Wine.
inline std::unique_ptr<Process> Start(std::vector<std::string> args,
                                      const std::vector<std::string>& env = {}) {
  return StartExe(TavroBin(), std::move(args), env);
}

// A Windows program run to its end: {exit code, stdout, stderr}, line ends
// as Unix.
inline Outcome RunExe(const std::string& exe, std::vector<std::string> args) {
  auto p = StartExe(exe, std::move(args));
  Outcome o;
  o.code = p->Wait(kStartLimit).value_or(-1);
  auto unix = [](std::string s) {
    std::erase(s, '\r');
    return s;
  };
  o.out = unix(p->Stdout());
  o.err = unix(p->Stderr());
  return o;
}
inline Outcome RunExe(std::vector<std::string> args) { return RunExe(TavroBin(), std::move(args)); }

}  // namespace tavro::testing
